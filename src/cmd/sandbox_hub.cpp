// quorvia-sandbox-hub: a stand-in hub and scheduler for tests, benchmarks and
// trying the program out. Options are described in sandbox/sandbox_hub.h.
#include <CLI/CLI.hpp>

#include <iostream>
#include <limits>

#include "core/command_line.h"
#include "core/json.h"
#include "sandbox/sandbox_hub.h"

namespace {

const char* kUsage =
    "usage: quorvia-sandbox-hub [--port N] [--host H] [--seed FILE] [--latency-ms N] [--fail RULE]...\n"
    "                           [--threads N] [--tokens-file FILE]";

}  // namespace

int main(int argc, char** argv) {
  qv::sandbox::SandboxOptions options;
  std::vector<std::string> rules;
  CLI::App app{"Sandbox hub: a stand-in for the hub and the scheduler", "quorvia-sandbox-hub"};
  // A repeated single-value option takes its last value (parse_command_line),
  // so a caller can override a default it was started with.
  const int most = std::numeric_limits<int>::max();
  app.add_option("--port", options.port, "Port to listen on (0 = any free port)")
      ->transform(qv::whole_number(0, 65535));
  app.add_option("--host", options.host, "Interface to listen on");
  app.add_option("--seed", options.seed_path, "Seed document (default: sandbox_seed.json beside the program)");
  app.add_option("--latency-ms", options.latency_ms, "Delay added to every answer, in milliseconds")
      ->transform(qv::whole_number(0, most));
  // One rule per --fail; every one is kept.
  app.add_option("--fail", rules, "Failure rule as JSON (repeatable)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--threads", options.threads, "Worker threads")
      ->transform(qv::whole_number(1, most, "must be at least 1"));
  app.add_option("--tokens-file", options.tokens_file, "File that keeps issued tokens across restarts");
  if (auto status = qv::read_command_line(app, argc, argv, kUsage, "quorvia-sandbox-hub", [&] {
        std::cout << app.help();
      }))
    return *status;
  for (const auto& text : rules) {
    try {
      options.fail_rules.push_back(qv::parse_json(text));
    } catch (const qv::JsonParseError& e) {
      return qv::report_usage_error(kUsage, "quorvia-sandbox-hub", "--fail is not JSON: " + text);
    }
  }
  return qv::sandbox::run_sandbox_hub(options);
}
