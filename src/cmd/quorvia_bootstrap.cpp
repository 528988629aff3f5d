// quorvia-bootstrap: provisions a fresh hub without an operator, from its
// environment (FILE_CONF_PATH, TABLE_LIST_YAML, VANTOR_URL, DEFAULT_PASSWORD,
// ...; docs/settings.md) and files. Exit status 0 when the run completed,
// 1 when it ended with an error, 2 for a refused command line.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap/bootstrap_error.h"
#include "bootstrap/bootstrapper.h"
#include "core/command_line.h"
#include "log/log.h"

namespace {

constexpr const char* kProg = "quorvia-bootstrap";
constexpr const char* kUsage = "usage: quorvia-bootstrap [-h] [--pipeline-name PIPELINE_NAME]\n";

void print_help() {
  std::cout << kUsage << "\nQuorvia Bootstrapper\n\noptions:\n"
            << "  -h, --help            show this help message and exit\n"
            << "  --pipeline-name PIPELINE_NAME\n"
            << "                        Pipeline name\n";
}

}  // namespace

int main(int argc, char** argv) {
  qv::BootstrapOptions options;
  std::string pipeline_name;
  CLI::App app{"Quorvia Bootstrapper", kProg};
  app.add_option("--pipeline-name", pipeline_name, "Pipeline name");
  if (auto status = qv::read_command_line(app, argc, argv, kUsage, kProg, [&] {
        print_help();
      }))
    return *status;
  if (app.get_option("--pipeline-name")->count() > 0) options.pipeline_name = pipeline_name;

  try {
    qv::get_logger(qv::create_log_file());
  } catch (const std::exception& e) {
    std::cerr << kProg << ": cannot open the log file: " << e.what() << "\n";
    qv::get_logger();
  }
  // Settings are read once, here; nothing reads or writes the environment later.
  std::optional<qv::BootstrapSettings> settings;
  try {
    settings = qv::BootstrapSettings::from_environment();
  } catch (const std::exception& e) {
    qv::log_failure(e.what());
    qv::lockfile_failure();
    return 1;
  }
  return qv::run_bootstrapper(*settings, options);
}
