// Installing the tool server into the assistant clients people use (Claude
// desktop, Windsurf, Cursor): where each keeps its configuration file, whether
// our entry is there, and writing it. The entry starts this installation's
// quorvia-mcp in stdio mode, with the installation root in QUORVIA_HOME. A
// configuration that is not valid JSON is never overwritten; every other
// entry of a client's file is kept. Thread-safe as far as the files allow
// (no state of its own).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"

namespace qv::mcp {

enum class Platform { MacOs, Windows, Other };

// Where the clients' files live: the home folder, APPDATA (Windows; empty
// means AppData/Roaming under the home folder) and the platform.
struct ClientLocations {
  std::string home;
  std::string appdata;
  Platform platform = Platform::Other;

  // HOME (else the user database), APPDATA and the platform of this build.
  static ClientLocations from_environment();
};

struct AssistantClient {
  std::string key;          // "claude", "windsurf", "cursor"
  std::string config_path;  // the client's configuration file
};
// The known clients, in order.
std::vector<AssistantClient> assistant_clients(const ClientLocations& where);

// The entry written under mcpServers -> "quorvia".
struct ServerEntry {
  std::string command;
  std::vector<std::string> args;
  std::string root_variable = "QUORVIA_HOME";
  std::string root;
  Json to_json() const;  // {"command", "args", "env": {root_variable: root}}
};
// quorvia-mcp in `bin_dir`, in stdio mode, with `installation_root`.
ServerEntry stdio_server_entry(const std::string& bin_dir, const std::string& installation_root);

// GET /api/mcp/status: {key: {"detected", "installed", "configPath"}} per client.
Json client_status(const ClientLocations& where);

// POST /api/mcp/install with its body {"clients": [keys]}: the status to
// answer and the message (an ApiMessage text for 200, else the detail).
struct InstallOutcome {
  int status = 200;
  std::string message;
};
InstallOutcome install_clients(const Json& body, const ClientLocations& where, const ServerEntry& entry);

}  // namespace qv::mcp
