// quorvia-sandbox-hub: a stand-in hub and scheduler for tests, benchmarks and
// trying the program out. Options are described in sandbox/sandbox_hub.h.
#include <CLI/CLI.hpp>

#include <iostream>

#include "core/json.h"
#include "sandbox/sandbox_hub.h"

int main(int argc, char** argv) {
  qv::sandbox::SandboxOptions options;
  std::vector<std::string> rules;
  CLI::App app{"Sandbox hub: a stand-in for the hub and the scheduler"};
  // A repeated single-value option takes its last value, so a caller can
  // override a default it was started with.
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("--port", options.port, "Port to listen on (0 = any free port)")->multi_option_policy(last);
  app.add_option("--host", options.host, "Interface to listen on")->multi_option_policy(last);
  app.add_option("--seed", options.seed_path, "Seed document (default: sandbox_seed.json beside the program)")
      ->multi_option_policy(last);
  app.add_option("--latency-ms", options.latency_ms, "Delay added to every answer, in milliseconds")
      ->multi_option_policy(last);
  app.add_option("--fail", rules, "Failure rule as JSON (repeatable)");
  app.add_option("--threads", options.threads, "Worker threads")->multi_option_policy(last);
  app.add_option("--tokens-file", options.tokens_file, "File that keeps issued tokens across restarts")
      ->multi_option_policy(last);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "usage: quorvia-sandbox-hub [--port N] [--host H] [--seed FILE] [--latency-ms N] [--fail RULE]...\n"
              << "quorvia-sandbox-hub: error: " << e.what() << std::endl;
    return 2;
  }
  for (const auto& text : rules) {
    try {
      options.fail_rules.push_back(qv::Json::parse(text));
    } catch (const qv::Json::exception& e) {
      std::cerr << "quorvia-sandbox-hub: error: --fail is not JSON: " << text << std::endl;
      return 2;
    }
  }
  return qv::sandbox::run_sandbox_hub(options);
}
