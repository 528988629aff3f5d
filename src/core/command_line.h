// Command lines of every program. CLI11 reads them; this adds the conventions
// all programs share, so that they refuse the same things with the same
// words: a refused command line prints a usage line and "prog: error: ..." on
// standard error and ends with status 2. CLI11 stays out of this header:
// a command's .cpp includes <CLI/CLI.hpp>, adds its options to a CLI::App and
// hands it to parse_command_line. Not thread-safe for one App; programs parse
// once, on their main thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace qv {

// A command line that is refused; what() is the text shown after
// "prog: error: ".
struct UsageError : Error {
  using Error::Error;
};

enum class CommandLine { Parsed, HelpRequested };

// Parses `args` (the arguments after the program name) with `app`, whose
// options are already added. Rules, in addition to CLI11's own:
// - a single-value option given twice keeps the last value, unless the caller
//   chose another policy;
// - an option that takes a value needs one: the next argument, unless that
//   begins with "-" and is neither "-" nor a negative number, or
//   "--name=value";
// - a flag given "--flag=value" is refused;
// - "-h"/"--help" asks for help unless an earlier argument was refused;
// - every missing required argument is named in one message;
// - arguments that no option or positional takes are refused together.
// Throws UsageError with the message ("argument --x: expected one argument",
// "the following arguments are required: --a, --b",
// "unrecognized arguments: --c d", "argument --x: <validator's message>").
CommandLine parse_command_line(CLI::App& app, const std::vector<std::string>& args);

// Writes `usage` (one or more lines, the last newline optional) and
// "prog: error: message" to standard error; returns 2, the exit status of a
// refused command line.
int report_usage_error(const std::string& usage, const std::string& prog, const std::string& message);

// A program's reading of its own arguments (argv after the name) with `app`:
// nullopt when the program goes on; otherwise the status it ends with: 0 once
// `print_help` has run for -h/--help, 2 once a refused command line has been
// reported with `usage`.
std::optional<int> read_command_line(CLI::App& app, int argc, char** argv, const std::string& usage,
                                     const std::string& prog, const std::function<void()>& print_help);

// A transform for integer options: accepts a whole decimal number, blanks
// around it allowed, from `min` to `max`. Anything else is refused as
// "invalid int value: 'text'"; a number below `min` is refused with
// `below_min` when that is given.
CLI::Validator whole_number(long min, long max, std::string below_min = "");

// A check that accepts one of `choices`; anything else is refused with
// invalid_choice_message.
CLI::Validator one_of(std::vector<std::string> choices);

// "invalid choice: 'x' (choose from 'a', 'b')".
std::string invalid_choice_message(const std::string& value, const std::vector<std::string>& choices);

}  // namespace qv
