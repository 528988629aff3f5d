/*
 * Registers an MCP server entry in the config files of three desktop assistant clients and reports
 * their state. assistant_clients maps each client key to a config path derived from a
 * ClientLocations. client_status reads those files without changing them. install_clients
 * validates a request body, then for each named client reads the config, sets one entry under
 * mcpServers to a ServerEntry's JSON, and rewrites the file through a temporary file and a rename.
 * Failures are collected per client, so one bad config does not stop the others, and the outcome
 * carries an HTTP-style status with a message.
 */
#include "mcp/client_install.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "core/text.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace qv::mcp {
namespace {

// Marks a config this code refuses to change; its message already names the client, so
// install_clients passes it on without a prefix.
struct ConfigRefused : Error {
  using Error::Error;
};

// Location depends on the platform; on Windows an empty APPDATA falls back to
// home/AppData/Roaming, and other platforms use ~/.config.
std::string claude_config(const ClientLocations& w) {
  switch (w.platform) {
    case Platform::MacOs:
      return (fs::path(w.home) / "Library/Application Support/Claude/claude_desktop_config.json").string();
    case Platform::Windows: {
      fs::path base = w.appdata.empty() ? fs::path(w.home) / "AppData/Roaming" : fs::path(w.appdata);
      return (base / "Claude/claude_desktop_config.json").string();
    }
    case Platform::Other:
      break;
  }
  return (fs::path(w.home) / ".config/Claude/claude_desktop_config.json").string();
}

// The client's file parsed; {} when it does not exist. Refuses text that is
// not JSON or not a map.
Json read_config(const std::string& key, const std::string& path) {
  // An error while checking existence counts as a missing file and gives an empty config.
  std::error_code ec;
  if (!fs::exists(path, ec)) return Json::object();
  Json config;
  try {
    config = parse_json(read_file(path));
  } catch (const JsonParseError&) {
    throw ConfigRefused(key + ": existing config is not valid JSON (" + path + ")");
  }
  if (!config.is_object()) throw ConfigRefused(key + ": existing config is not a JSON object (" + path + ")");
  // An mcpServers that is not a map is refused rather than overwritten, so install_one only ever
  // indexes into a map.
  if (config.contains("mcpServers") && !config["mcpServers"].is_object())
    throw ConfigRefused(key + ": mcpServers in the existing config is not a JSON object (" + path + ")");
  return config;
}

// Writes beside the file and renames over it, so a failed write leaves the
// old file whole. A symbolic link is followed, not replaced.
void write_config(const std::string& path, const Json& config) {
  fs::path target = path;
  std::error_code ec;
  // Resolving the link keeps it in place: the temporary file and the rename work on the file it
  // points to.
  if (fs::is_symlink(target, ec)) target = fs::canonical(target);
  fs::create_directories(target.parent_path());
  fs::path temporary = target;
  // The temporary file sits in the target's folder so the rename replaces the target in one step;
  // eight hex characters of a random UUID keep concurrent writers apart.
  temporary += ".quorvia-" + uuid4_hex().substr(0, 8) + ".tmp";
  write_file(temporary.string(), config.dump(2, ' ', /*ensure_ascii=*/true) + "\n");
  fs::rename(temporary, target, ec);
  // On a failed rename the temporary file is removed and the target is left as it was.
  if (ec) {
    fs::remove(temporary);
    throw Error("cannot replace " + target.string() + ": " + ec.message());
  }
}

void install_one(const AssistantClient& client, const ServerEntry& entry) {
  Json config = read_config(client.key, client.config_path);
  // Other servers and other top-level keys are kept; only this server's entry is added or
  // replaced.
  if (!config.contains("mcpServers")) config["mcpServers"] = Json::object();
  config["mcpServers"]["quorvia"] = entry.to_json();
  write_config(client.config_path, config);
  log_info("MCP server configured for " + client.key + " at " + client.config_path);
}

}  // namespace

ClientLocations ClientLocations::from_environment() {
  ClientLocations w;
  // A set, non-empty HOME wins, then the password database entry; if both fail, home stays empty
  // and the paths become relative.
  if (auto home = get_env("HOME"); home && !home->empty()) {
    w.home = *home;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    w.home = pw->pw_dir;
  }
  w.appdata = get_env("APPDATA").value_or("");
#if defined(__APPLE__)
  // Chosen at compile time, not from the environment.
  w.platform = Platform::MacOs;
#elif defined(_WIN32)
  w.platform = Platform::Windows;
#else
  w.platform = Platform::Other;
#endif
  return w;
}

std::vector<AssistantClient> assistant_clients(const ClientLocations& w) {
  // These keys are the names accepted in install requests and the keys of client_status.
  return {{"claude", claude_config(w)},
          {"windsurf", (fs::path(w.home) / ".codeium/windsurf/mcp_config.json").string()},
          {"cursor", (fs::path(w.home) / ".cursor/mcp.json").string()}};
}

// Gives {"command": ..., "args": [...], "env": {root_variable: root}}, with exactly one
// environment variable.
Json ServerEntry::to_json() const { return Json{{"command", command}, {"args", args}, {"env", {{root_variable, root}}}}; }

ServerEntry stdio_server_entry(const std::string& bin_dir, const std::string& installation_root) {
  ServerEntry entry;
  entry.command = (fs::path(bin_dir) / "quorvia-mcp").string();
  entry.args = {"--transport", "stdio"};
  entry.root = installation_root;
  return entry;
}

Json client_status(const ClientLocations& where) {
  Json out = Json::object();
  for (const auto& c : assistant_clients(where)) {
    std::error_code ec;
    // A client counts as detected when its config folder exists, even if there is no config file.
    bool detected = fs::is_directory(fs::path(c.config_path).parent_path(), ec);
    bool installed = false;
    // A file that cannot be read or parsed reports installed false instead of failing the whole
    // status.
    try {
      if (fs::exists(c.config_path, ec)) {
        Json config = parse_json(read_file(c.config_path));
        installed = config.is_object() && config.contains("mcpServers") && config["mcpServers"].is_object() &&
                    config["mcpServers"].contains("quorvia");
      }
    } catch (const std::exception&) {
      installed = false;
    }
    out[c.key] = {{"detected", detected}, {"installed", installed}, {"configPath", c.config_path}};
  }
  return out;
}

InstallOutcome install_clients(const Json& body, const ClientLocations& where, const ServerEntry& entry) {
  // A body that is not a map, lacks clients, or holds null there counts as no selection and gives
  // 400.
  Json keys = body.is_object() ? body.value("clients", Json(nullptr)) : Json(nullptr);
  if (!keys.is_null() && !keys.is_array()) return {422, "clients must be a list of client names"};
  if (keys.is_null() || keys.empty()) return {400, "No clients selected"};
  // Every element is checked before any file is touched, so a bad element fails the request with
  // nothing written.
  for (const auto& k : keys)
    if (!k.is_string()) return {422, "clients must be a list of client names"};

  const auto clients = assistant_clients(where);
  std::vector<std::string> configured, errors;
  // Keys are handled in request order; a duplicate key is installed and listed twice.
  for (const auto& k : keys) {
    const std::string key = k.get<std::string>();
    const AssistantClient* client = nullptr;
    for (const auto& c : clients)
      if (c.key == key) client = &c;
    if (!client) {
      errors.push_back("Unknown client: " + key);
      continue;
    }
    // Each client is installed on its own; an error is recorded and the loop moves on to the next
    // key.
    try {
      install_one(*client, entry);
      configured.push_back(key);
    } catch (const ConfigRefused& e) {
      errors.push_back(e.what());
    } catch (const std::exception& e) {
      errors.push_back(key + ": " + e.what());
    }
  }
  // No client configured gives 500 with the joined errors; at least one gives 200 even if others
  // failed. A known key plus "foo" gives 200 with the configured key listed, followed by "Errors:
  // Unknown client: foo".
  if (configured.empty()) return {500, errors.empty() ? "Nothing configured" : join(errors, "; ")};
  std::string message =
      "MCP server configured for: " + join(configured, ", ") + ". Restart the client app(s) to activate.";
  if (!errors.empty()) message += " Errors: " + join(errors, "; ");
  return {200, message};
}

}  // namespace qv::mcp
