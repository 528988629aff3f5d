#include "core/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>

#include "core/text.h"

namespace qv {
namespace {

bool reads_as_negative_number(const std::string& arg) {
  static const std::regex number(R"(-\d+|-\d*\.\d+)");
  return std::regex_match(arg, number);
}

// "-" alone and negative numbers are values; anything else after a "-" is
// an option, known or not.
bool looks_like_option(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && !reads_as_negative_number(arg);
}

// Single-value options keep the last value given (CLI11 refuses a repeat).
void take_last_values(CLI::App& app) {
  for (CLI::Option* option : app.get_options()) {
    if (option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw && option->get_items_expected_max() <= 1)
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
}

struct ShapedArguments {
  bool help = false;
  bool positional_mark = false;   // a "--" ends the options
  std::vector<std::string> args;  // "--name=value" of value options split in two
};

// Walks the arguments in order the way the message conventions need: a value
// option must get a value, a flag must not, and help counts only when nothing
// before it was refused. CLI11 itself would take any next argument as a value.
ShapedArguments shape_arguments(CLI::App& app, const std::vector<std::string>& args) {
  ShapedArguments out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      out.positional_mark = true;
      out.args.insert(out.args.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    CLI::Option* option = looks_like_option(arg) ? app.get_option_no_throw(name) : nullptr;
    if (option == nullptr) {
      out.args.push_back(arg);
      continue;
    }
    if (option == app.get_help_ptr()) {
      out.help = true;
      return out;
    }
    if (option->get_items_expected_max() == 0) {
      if (inline_value) throw UsageError("argument " + name + ": ignored explicit argument '" + *inline_value + "'");
      out.args.push_back(arg);
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
        throw UsageError("argument " + name + ": expected one argument");
      inline_value = args[++i];
    }
    out.args.push_back(name);
    out.args.push_back(*inline_value);
  }
  return out;
}

std::vector<std::string> missing_required(CLI::App& app) {
  std::vector<std::string> names;
  for (CLI::Option* option : app.get_options())
    if (option->get_required() && option->count() == 0) names.push_back(option->get_name());
  return names;
}

}  // namespace

CommandLine parse_command_line(CLI::App& app, const std::vector<std::string>& args) {
  take_last_values(app);
  app.allow_extras();
  ShapedArguments shaped = shape_arguments(app, args);
  if (shaped.help) return CommandLine::HelpRequested;
  // CLI11 reads its argument list from the back.
  std::vector<std::string> reversed(shaped.args.rbegin(), shaped.args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return CommandLine::HelpRequested;
  } catch (const CLI::RequiredError&) {
    throw UsageError("the following arguments are required: " + join(missing_required(app), ", "));
  } catch (const CLI::ValidationError& e) {
    throw UsageError(std::string("argument ") + e.what());  // CLI11 writes "NAME: message"
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  std::vector<std::string> extras = app.remaining();
  // CLI11 lists the "--" that ends the options among the extras.
  if (auto mark = std::find(extras.begin(), extras.end(), "--"); shaped.positional_mark && mark != extras.end())
    extras.erase(mark);
  if (!extras.empty()) throw UsageError("unrecognized arguments: " + join(extras, " "));
  return CommandLine::Parsed;
}

int report_usage_error(const std::string& usage, const std::string& prog, const std::string& message) {
  std::string text = usage;
  if (text.empty() || text.back() != '\n') text += '\n';
  text += prog + ": error: " + message + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  return 2;
}

CLI::Validator whole_number(long min, long max, std::string below_min) {
  auto check = [min, max, below_min](std::string& value) -> std::string {
    const std::string refused = "invalid int value: '" + value + "'";
    const std::string text = trim(value);
    long number = 0;
    try {
      std::size_t used = 0;
      number = std::stol(text, &used);
      if (used != text.size()) return refused;
    } catch (const std::exception&) {
      return refused;
    }
    if (number < min && !below_min.empty()) return below_min;
    if (number < min || number > max) return refused;
    value = std::to_string(number);
    return "";
  };
  return CLI::Validator(check, "");  // no description: help texts stay as written
}

std::string invalid_choice_message(const std::string& value, const std::vector<std::string>& choices) {
  std::vector<std::string> quoted;
  for (const std::string& choice : choices) quoted.push_back("'" + choice + "'");
  return "invalid choice: '" + value + "' (choose from " + join(quoted, ", ") + ")";
}

CLI::Validator one_of(std::vector<std::string> choices) {
  auto check = [choices](std::string& value) -> std::string {
    for (const std::string& choice : choices)
      if (value == choice) return "";
    return invalid_choice_message(value, choices);
  };
  return CLI::Validator(check, "");
}

std::optional<int> read_command_line(CLI::App& app, int argc, char** argv, const std::string& usage,
                                     const std::string& prog, const std::function<void()>& print_help) {
  try {
    if (parse_command_line(app, std::vector<std::string>(argv + 1, argv + argc)) == CommandLine::HelpRequested) {
      print_help();
      return 0;
    }
  } catch (const UsageError& e) {
    return report_usage_error(usage, prog, e.what());
  }
  return std::nullopt;
}

}  // namespace qv
