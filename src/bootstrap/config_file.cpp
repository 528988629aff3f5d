/*
 * Loads the configuration file and chooses the parser by the file's suffix. Each parser's error is
 * wrapped in a qv::Error that names the file. In every format, a top level that is not a map is
 * refused.
 */
#include "bootstrap/config_file.h"

#include "core/text.h"
#include "log/log.h"
#include "yaml/yaml.h"

namespace qv {
namespace {

Json read_yaml(const std::string& path, const std::string& text) {
  try {
    return yaml_load(text);
  } catch (const ParseError& e) {
    throw Error("Error parsing YAML file " + path + ": " + e.what());
  }
}

Json read_json(const std::string& path, const std::string& text) {
  try {
    return parse_json(text);
  } catch (const JsonParseError& e) {
    throw Error("Error parsing JSON file " + path + ": " + e.what());
  }
}

}  // namespace

Json load_bootstrap_config(const std::string& path) {
  Json config;
  if (ends_with_ci(path, ".yaml") || ends_with_ci(path, ".yml")) {
    log_info("Loading YAML configuration from " + path);
    config = read_yaml(path, read_file(path));
  } else if (ends_with_ci(path, ".json")) {
    log_info("Loading JSON configuration from " + path);
    config = read_json(path, read_file(path));
  } else {
    log_info("Loading configuration from " + path + " (auto-detect JSON/YAML)");
    const std::string text = read_file(path);
    // For an unknown suffix JSON is tried first and its error discarded; if YAML also fails, only
    // the YAML error is reported.
    try {
      config = parse_json(text);
    } catch (const JsonParseError&) {
      config = read_yaml(path, text);
    }
  }
  if (!config.is_object()) throw Error("The configuration in " + path + " is not a map");
  return config;
}

}  // namespace qv
