// export_template_from_vantor: writes one pipeline of the hub named by
// VANTOR_URL (SSL_ENABLED, SSL_SKIP_VERIFY) as a tables-list YAML document
// behind a provenance header; the scheduler is asked for the pipeline's jobs
// under the hub's "/horlo" with the same token. Exit status 0 on success, 1
// when the export failed, 2 on a command-line error.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/text.h"
#include "hub/vantor_client.h"
#include "log/log.h"
#include "package/template_export.h"

namespace {

constexpr const char* kProg = "export_template_from_vantor";
constexpr const char* kDescription =
    "Export an existing Quorvia pipeline configuration from Vantor/Horlo into a table-list-style YAML template "
    "(backup).";
constexpr const char* kUsage =
    "usage: export_template_from_vantor [-h] --pipeline PIPELINE --token TOKEN\n"
    "                                   [--output OUTPUT]\n";
constexpr const char* kDefaultVantorUrl = "https://localhost:1717";

struct Arguments {
  std::string pipeline;
  std::string token;
  std::optional<std::string> output;
};

std::optional<int> parse_arguments(int argc, char** argv, Arguments& args) {
  CLI::App app{kDescription, kProg};
  std::string output;
  app.add_option("--pipeline", args.pipeline, "Pipeline ID to export")->required();
  app.add_option("--token", args.token, "Authentication token for Vantor")->required();
  app.add_option("--output", output,
                 "Path to output YAML file (one file per pipeline). Defaults to ./backup_<PIPELINE_ID>.yaml when "
                 "not provided.");
  if (auto status = qv::read_command_line(app, argc, argv, kUsage, kProg, [&] {
        std::cout << kUsage << "\n" << kDescription << "\n\n"
                  << "options:\n"
                  << "  -h, --help           show this help message and exit\n"
                  << "  --pipeline PIPELINE  Pipeline ID to export\n"
                  << "  --token TOKEN        Authentication token for Vantor\n"
                  << "  --output OUTPUT      Path to output YAML file (one file per pipeline). Defaults to\n"
                  << "                       ./backup_<PIPELINE_ID>.yaml when not provided.\n";
      }))
    return *status;
  if (app.get_option("--output")->count() > 0) args.output = output;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (auto status = parse_arguments(argc, argv, args)) return *status;
  try {
    qv::get_logger(qv::create_log_file());
  } catch (const std::exception& e) {
    std::cerr << kProg << ": cannot open the log file: " << e.what() << "\n";
    qv::get_logger();
  }
  try {
    // A client of this command's own for the hub; nothing is installed.
    const std::string url = qv::get_env("VANTOR_URL").value_or(kDefaultVantorUrl);
    qv::HubSession hub{qv::make_vantor_client(url.empty() ? kDefaultVantorUrl : url), args.token};
    qv::package::ExportSources sources = qv::package::export_sources(hub, args.token);
    sources.header_url = url.empty() ? kDefaultVantorUrl : url;
    return qv::package::run_template_export(sources, args.pipeline, args.output) ? 0 : 1;
  } catch (const std::exception& e) {
    qv::log_failure("Export failed for pipeline " + args.pipeline + ": " + e.what());
    return 1;
  }
}
