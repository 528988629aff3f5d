// Installing the tool server into the assistant clients' files under a
// temporary home folder: where each file is, status, the written entry, what
// is kept, and what is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/temp_dir.h"
#include "core/text.h"
#include "mcp/client_install.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Test helper that roots everything in a temporary home folder: the client locations use it as
// home, with no application-data folder and the Other platform, and every relative path given to
// the helpers is resolved against it.
struct Home {
  TempDir dir;
  // Members initialize in declaration order, so dir already exists and dir.str() is valid when
  // where is built from it.
  mcp::ClientLocations where{dir.str(), "", mcp::Platform::Other};
  // The entry comes from a fixed binary folder and install root, so the command and environment
  // the tests expect are known strings.
  mcp::ServerEntry entry = mcp::stdio_server_entry("/opt/quorvia/bin", "/opt/quorvia");

  std::string path(const std::string& relative) const { return (dir.path() / relative).string(); }
  void put(const std::string& relative, const std::string& text) const {
    // Parent folders are created first, so a file can be placed at any depth, e.g.
    // ".codeium/windsurf/mcp_config.json" in a fresh home.
    fs::create_directories(fs::path(path(relative)).parent_path());
    write_file(path(relative), text);
  }
  Json read(const std::string& relative) const { return parse_json(read_file(path(relative))); }
  // Wraps the client list in the {"clients": ...} body that install_clients takes, so tests only
  // name the clients.
  mcp::InstallOutcome install(const Json& clients) const {
    return mcp::install_clients(Json{{"clients", clients}}, where, entry);
  }
};

TEST(McpClientInstall, ConfigurationFilesPerPlatform) {
  struct Case {
    mcp::Platform platform;
    std::string appdata, claude;
  };
  // Only the Claude path depends on the platform; on Windows an empty appdata falls back to
  // "AppData/Roaming" under the home folder, while a given appdata replaces that folder.
  const std::vector<Case> cases = {
      {mcp::Platform::Other, "", "/h/.config/Claude/claude_desktop_config.json"},
      {mcp::Platform::MacOs, "", "/h/Library/Application Support/Claude/claude_desktop_config.json"},
      {mcp::Platform::Windows, "", "/h/AppData/Roaming/Claude/claude_desktop_config.json"},
      {mcp::Platform::Windows, "/roaming", "/roaming/Claude/claude_desktop_config.json"},
  };
  for (const auto& c : cases) {
    auto clients = mcp::assistant_clients({"/h", c.appdata, c.platform});
    // Always three clients, in the order claude, windsurf, cursor, whatever the platform.
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[0].key, "claude");
    EXPECT_EQ(clients[0].config_path, c.claude);
    EXPECT_EQ(clients[1].key, "windsurf");
    EXPECT_EQ(clients[1].config_path, "/h/.codeium/windsurf/mcp_config.json");
    EXPECT_EQ(clients[2].key, "cursor");
    EXPECT_EQ(clients[2].config_path, "/h/.cursor/mcp.json");
  }
}

TEST(McpClientInstall, StatusReportsFolderFileAndEntry) {
  Home h;
  // A client counts as detected when its folder exists, even with no config file.
  fs::create_directories(h.path(".cursor"));  // detected, no file
  h.put(".codeium/windsurf/mcp_config.json", R"({"mcpServers": {"quorvia": {"command": "x"}}})");
  // An unparseable file still counts as detected; it is reported as not installed rather than
  // failing the status call.
  h.put(".config/Claude/claude_desktop_config.json", "{not json");
  Json status = mcp::client_status(h.where);
  // Comparing whole dumps also checks that no extra key or client is reported.
  EXPECT_EQ(status.dump(),
            Json({{"claude", {{"detected", true}, {"installed", false},
                              {"configPath", h.path(".config/Claude/claude_desktop_config.json")}}},
                  {"windsurf", {{"detected", true}, {"installed", true},
                                {"configPath", h.path(".codeium/windsurf/mcp_config.json")}}},
                  {"cursor", {{"detected", true}, {"installed", false}, {"configPath", h.path(".cursor/mcp.json")}}}})
                .dump());
  // With the folder gone the client is no longer detected, so detection follows the folder and not
  // the file.
  fs::remove_all(h.path(".cursor"));
  EXPECT_FALSE(mcp::client_status(h.where)["cursor"]["detected"]);
}

TEST(McpClientInstall, InstallWritesTheEntryAndKeepsEverythingElse) {
  Home h;
  // The existing file holds another server, a non-ASCII argument and an unrelated top-level key;
  // all three must survive the install.
  h.put(".cursor/mcp.json", R"({"mcpServers": {"other": {"command": "other-server", "args": ["é"]}}, "theme": "dark"})");
  auto outcome = h.install({"cursor", "claude"});
  EXPECT_EQ(outcome.status, 200);
  // The message lists the configured clients in the order they were requested.
  EXPECT_EQ(outcome.message, "MCP server configured for: cursor, claude. Restart the client app(s) to activate.");
  // The command is the binary folder plus "quorvia-mcp", the arguments select the stdio transport,
  // and the install root goes in as QUORVIA_HOME.
  Json expected_entry = {{"command", "/opt/quorvia/bin/quorvia-mcp"},
                         {"args", {"--transport", "stdio"}},
                         {"env", {{"QUORVIA_HOME", "/opt/quorvia"}}}};
  Json cursor = h.read(".cursor/mcp.json");
  EXPECT_EQ(cursor["mcpServers"]["quorvia"], expected_entry);
  EXPECT_EQ(cursor["mcpServers"]["other"], Json({{"command", "other-server"}, {"args", {"é"}}}));
  EXPECT_EQ(cursor["theme"], "dark");
  // Indented by 2, non-ASCII escaped, ending with a line feed.
  std::string text = read_file(h.path(".cursor/mcp.json"));
  EXPECT_EQ(text, cursor.dump(2, ' ', true) + "\n");
  EXPECT_NE(text.find("\\u00e9"), std::string::npos);
  // A missing file is created with its folders.
  EXPECT_EQ(h.read(".config/Claude/claude_desktop_config.json"), Json({{"mcpServers", {{"quorvia", expected_entry}}}}));

  // Twice: still one entry, the rest untouched.
  EXPECT_EQ(h.install({"cursor"}).status, 200);
  Json again = h.read(".cursor/mcp.json");
  // Two servers after a second install: "other" and one "quorvia", so reinstalling replaces the
  // entry rather than adding another.
  EXPECT_EQ(again["mcpServers"].size(), 2u);
  EXPECT_EQ(again, cursor);
  // After the install, status reads the file back as installed.
  EXPECT_TRUE(mcp::client_status(h.where)["cursor"]["installed"]);
}

TEST(McpClientInstall, UnknownClientsAndBrokenFilesAreReportedAndLeftAlone) {
  Home h;
  // One known and one unknown client: the known one is still written and the status stays 200,
  // with the unknown name added after "Errors:".
  auto mixed = h.install({"claude", "vim"});
  EXPECT_EQ(mixed.status, 200);
  EXPECT_EQ(mixed.message,
            "MCP server configured for: claude. Restart the client app(s) to activate. Errors: Unknown client: vim");

  // Cut off mid-object, so parsing fails.
  const std::string broken = "{\"mcpServers\": {\"other\": 1},";  // cut short
  h.put(".codeium/windsurf/mcp_config.json", broken);
  // Valid JSON, but an array, which is refused as not an object.
  h.put(".cursor/mcp.json", "[1, 2]");
  auto refused = h.install({"windsurf", "cursor", "emacs"});
  // When no named client can be configured the status is 500 and the errors are joined with "; "
  // in request order, each file error naming its path.
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.message, "windsurf: existing config is not valid JSON (" +
                                 h.path(".codeium/windsurf/mcp_config.json") + "); cursor: existing config is not a "
                                 "JSON object (" + h.path(".cursor/mcp.json") + "); Unknown client: emacs");
  // Refused files are left byte for byte as they were.
  EXPECT_EQ(read_file(h.path(".codeium/windsurf/mcp_config.json")), broken);
  EXPECT_EQ(read_file(h.path(".cursor/mcp.json")), "[1, 2]");
  // No stray temporary files beside them.
  size_t files = 0;
  // Counts the regular files in the cursor folder; only mcp.json should be there, so a refused
  // write leaves nothing behind.
  for (const auto& e : fs::directory_iterator(h.path(".cursor"))) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(McpClientInstall, RequestsWithoutClientsAreRefused) {
  Home h;
  // Missing, empty or null clients give 400 with "No clients selected"; a string or an array
  // holding a non-string gives 422, whose message is not checked.
  const std::vector<std::pair<Json, int>> bodies = {
      {Json::object(), 400}, {{{"clients", Json::array()}}, 400}, {{{"clients", nullptr}}, 400},
      {{{"clients", "claude"}}, 422}, {{{"clients", {1}}}, 422}};
  for (const auto& [body, status] : bodies) {
    auto outcome = mcp::install_clients(body, h.where, h.entry);
    EXPECT_EQ(outcome.status, status) << body.dump();
    if (status == 400) {
      EXPECT_EQ(outcome.message, "No clients selected");
    }
  }
  // No refused body created any client folder.
  EXPECT_FALSE(fs::exists(h.path(".config")));
}

// A link to a managed file is followed: the file it points at gets the entry.
TEST(McpClientInstall, ASymbolicLinkIsFollowed) {
  Home h;
  h.put("dotfiles/mcp.json", R"({"mcpServers": {}})");
  fs::create_directories(h.path(".cursor"));
  // The cursor config path is a link to a file elsewhere in the home folder.
  fs::create_symlink(h.path("dotfiles/mcp.json"), h.path(".cursor/mcp.json"));
  EXPECT_EQ(h.install({"cursor"}).status, 200);
  // The link itself is kept, and the file it points at gets the entry.
  EXPECT_TRUE(fs::is_symlink(h.path(".cursor/mcp.json")));
  EXPECT_TRUE(h.read("dotfiles/mcp.json")["mcpServers"].contains("quorvia"));
}

}  // namespace
}  // namespace qv::test
