// The shared command-line conventions on a real CLI11 parser: what is read,
// what asks for help and the words of every refusal.
#include "core/command_line.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

namespace qv {
namespace {

// What one parse of the sample command gave.
struct Outcome {
  std::string refusal;  // empty when parsed or help
  bool help = false;
  std::string name, level, input;
  int count = 7;
  bool verbose = false;
  std::vector<std::string> tags;
  std::string summary() const {
    std::string tag_list;
    for (const auto& t : tags) tag_list += "[" + t + "]";
    return "name=" + name + " level=" + level + " input=" + input + " count=" + std::to_string(count) +
           " verbose=" + (verbose ? "1" : "0") + " tags=" + tag_list;
  }
};

// A command with the kinds of arguments the programs use: a required value
// option, a bounded integer, a choice, a flag pair, a repeatable option and
// a positional.
Outcome parse_sample(const std::vector<std::string>& args) {
  Outcome out;
  CLI::App app{"sample", "sample"};
  app.add_option("--name", out.name)->required();
  app.add_option("--count", out.count)->transform(whole_number(1, 100, "must be at least 1"));
  app.add_option("--level", out.level)->check(one_of({"low", "high"}));
  app.add_flag("--verbose,!--quiet", out.verbose);
  app.add_option("--tag", out.tags)->expected(1)->allow_extra_args(false)->multi_option_policy(
      CLI::MultiOptionPolicy::TakeAll);
  app.add_option("input", out.input);
  try {
    out.help = parse_command_line(app, args) == CommandLine::HelpRequested;
  } catch (const UsageError& e) {
    out.refusal = e.what();
  }
  return out;
}

TEST(CommandLineParse, ReadsValuesTheWayEveryProgramDoes) {
  struct Case {
    std::vector<std::string> args;
    std::string summary;
  };
  const Case cases[] = {
      {{"--name", "a"}, "name=a level= input= count=7 verbose=0 tags="},
      {{"--name=a=b", "in.xml", "--count", " 12 "}, "name=a=b level= input=in.xml count=12 verbose=0 tags="},
      {{"--name", "a", "--name", "b", "--count", "3", "--count=4"}, "name=b level= input= count=4 verbose=0 tags="},
      {{"--name=", "--level", "high"}, "name= level=high input= count=7 verbose=0 tags="},
      {{"--name", "-", "--verbose", "--quiet"}, "name=- level= input= count=7 verbose=0 tags="},
      {{"--name", "-12", "--quiet", "--verbose"}, "name=-12 level= input= count=7 verbose=1 tags="},
      {{"--name", "n", "--tag", "[x,y]", "--tag", "z", "file"}, "name=n level= input=file count=7 verbose=0 tags=[[x,y]][z]"},
      {{"--name", "n", "--", "-dash"}, "name=n level= input=-dash count=7 verbose=0 tags="},
  };
  for (const Case& c : cases) {
    Outcome out = parse_sample(c.args);
    EXPECT_EQ(out.refusal, "") << c.summary;
    EXPECT_FALSE(out.help) << c.summary;
    EXPECT_EQ(out.summary(), c.summary);
  }
}

TEST(CommandLineParse, RefusalsNameTheArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  };
  const Case cases[] = {
      {{}, "the following arguments are required: --name"},
      {{"in.xml", "--count", "5"}, "the following arguments are required: --name"},
      {{"--name"}, "argument --name: expected one argument"},
      {{"--name", "--verbose"}, "argument --name: expected one argument"},
      {{"--name", "-x"}, "argument --name: expected one argument"},
      {{"--verbose=yes", "--name", "a"}, "argument --verbose: ignored explicit argument 'yes'"},
      {{"--name", "a", "--count", "many"}, "argument --count: invalid int value: 'many'"},
      {{"--name", "a", "--count", "2x"}, "argument --count: invalid int value: '2x'"},
      {{"--name", "a", "--count", "101"}, "argument --count: invalid int value: '101'"},
      {{"--name", "a", "--count=-3"}, "argument --count: must be at least 1"},
      {{"--name", "a", "--level", "mid"}, "argument --level: invalid choice: 'mid' (choose from 'low', 'high')"},
      {{"--name", "a", "--bogus", "x", "more"}, "unrecognized arguments: --bogus more"},
      {{"--bogus", "--name", "a"}, "unrecognized arguments: --bogus"},
      {{"--name", "a", "--", "x", "--count"}, "unrecognized arguments: --count"},
      {{"--", "--name", "a"}, "the following arguments are required: --name"},
      // Missing arguments are reported before arguments nobody takes.
      {{"--bogus"}, "the following arguments are required: --name"},
  };
  for (const Case& c : cases) {
    Outcome out = parse_sample(c.args);
    EXPECT_EQ(out.refusal, c.refusal) << out.summary();
    EXPECT_FALSE(out.help) << c.refusal;
  }
}

TEST(CommandLineParse, HelpWinsUnlessAnEarlierArgumentWasRefused) {
  struct Case {
    std::vector<std::string> args;
    bool help;
  };
  const Case cases[] = {
      {{"-h"}, true},
      {{"--bogus", "--help"}, true},
      {{"--help", "--name"}, true},
      {{"--count", "many", "--help"}, true},
      {{"--name", "--help"}, false},
      {{"--verbose=1", "-h"}, false},
      {{"--name", "a", "--", "--help"}, false},
  };
  for (const Case& c : cases) {
    Outcome out = parse_sample(c.args);
    EXPECT_EQ(out.help, c.help) << c.args.front() << " " << out.refusal;
  }
}

TEST(CommandLineParse, UsageErrorsGoToStandardErrorWithStatusTwo) {
  ::testing::internal::CaptureStderr();
  int status = report_usage_error("usage: sample [-h]\n       [--name NAME]", "sample", "boom");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "usage: sample [-h]\n       [--name NAME]\nsample: error: boom\n");
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace qv
