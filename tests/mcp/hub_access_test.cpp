// Where a call's token and client come from: the argument, the logged-in
// session, the token file (whose second line names the hub), VANTOR_TOKEN;
// and that nothing replaces the process-wide client.
#include <gtest/gtest.h>

#include "app/temp_dir.h"
#include "core/text.h"
#include "mcp/hub_access.h"

namespace qv::test {
namespace {

// Which of the four token sources hold a token, in the order they are tried: argument, login,
// token file, environment.
struct Sources {
  bool argument, logged_in, file, env;
};

// Builds a HubAccess with its token file in a temporary folder; the default, session and file
// clients have distinct base URLs, so a test can tell which client was picked.
struct AccessSetup {
  TempDir dir;
  std::shared_ptr<const VantorClient> fallback = std::make_shared<VantorClient>("http://default.invalid:1717");
  std::shared_ptr<const VantorClient> session_client = std::make_shared<VantorClient>("http://session.invalid:1717");
  std::optional<HubSession> logged_in;
  std::unique_ptr<mcp::HubAccess> access;

  // The default file text is a token line and then the hub's URL line.
  AccessSetup(const Sources& s, const std::string& file_text = "file-token\nhttp://file.invalid:1717\n") {
    mcp::HubAccessSettings settings;
    settings.token_file = (dir.path() / ".quorvia_mcp_token").string();
    if (s.file) write_file(settings.token_file, file_text);
    if (s.env) settings.env_token = "env-token";
    if (s.logged_in) logged_in = HubSession{session_client, "session-token"};
    // The providers capture this and read fallback and logged_in at each call, so a test can
    // change logged_in after construction.
    access = std::make_unique<mcp::HubAccess>(settings, [this] { return fallback; }, [this] { return logged_in; });
  }
};

TEST(McpHubAccess, TheFirstSourceHoldingATokenWins) {
  struct Case {
    Sources sources;
    std::optional<std::string> token;
    std::string base_url;
  };
  // The token is the first present in the order argument, login, file, environment; with an
  // argument token the client comes from the login, else from the file's URL, else it is the
  // default client.
  const std::vector<Case> cases = {
      {{true, true, true, true}, "arg-token", "http://session.invalid:1717"},
      {{true, false, true, true}, "arg-token", "http://file.invalid:1717"},
      {{true, false, false, false}, "arg-token", "http://default.invalid:1717"},
      {{false, true, true, true}, "session-token", "http://session.invalid:1717"},
      {{false, false, true, true}, "file-token", "http://file.invalid:1717"},
      {{false, false, false, true}, "env-token", "http://default.invalid:1717"},
      {{false, false, false, false}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Traces the four flags as digits, e.g. "1011" for argument, no login, file and environment.
    SCOPED_TRACE(std::to_string(c.sources.argument) + std::to_string(c.sources.logged_in) +
                 std::to_string(c.sources.file) + std::to_string(c.sources.env));
    AccessSetup setup(c.sources);
    auto session = setup.access->session_for(c.sources.argument ? "arg-token" : "");
    ASSERT_EQ(session.has_value(), c.token.has_value());
    if (!session) continue;
    EXPECT_EQ(session->token, *c.token);
    EXPECT_EQ(session->client->base_url(), c.base_url);
  }
}

TEST(McpHubAccess, TokenFileLinesAreTrimmedAndOnlyTheFirstTwoRead) {
  {
    AccessSetup setup({false, false, true, false},
                      "  spaced-token \r\n http://file2.invalid:1717 \nSSL_ENABLED=True\nSSL_SKIP_VERIFY=False\n");
    auto session = setup.access->session_for("");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token, "spaced-token");
    EXPECT_EQ(session->client->base_url(), "http://file2.invalid:1717");
    EXPECT_FALSE(session->client->use_ssl());
  }
  {
    // One line: the token, with the default client.
    AccessSetup setup({false, false, true, false}, "only-token");
    auto session = setup.access->session_for("");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token, "only-token");
    // A file with only a token line pairs it with the default client itself, the same pointer.
    EXPECT_EQ(session->client, setup.fallback);
  }
  {
    // An empty file holds no token: VANTOR_TOKEN is next.
    AccessSetup setup({false, false, true, true}, "");
    auto session = setup.access->session_for("");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token, "env-token");
  }
}

TEST(McpHubAccess, ALoggedOutSessionIsSkipped) {
  AccessSetup setup({false, true, false, true});
  // A login with an empty token is skipped.
  setup.logged_in = HubSession{setup.session_client, ""};
  EXPECT_EQ(setup.access->session_for("")->token, "env-token");
  // A login with a null client is skipped as well, even with a token.
  setup.logged_in = HubSession{nullptr, "stale"};
  EXPECT_EQ(setup.access->session_for("")->token, "env-token");
}

// Clients made for the token file's hub are kept per base URL and never
// installed process-wide; the environment is left as it was.
TEST(McpHubAccess, ClientsForTheFileAreOurOwn) {
  auto installed = std::make_shared<VantorClient>("http://installed.invalid:1717");
  // A process-wide client and VANTOR_URL are recorded first, to show that the lookup changes
  // neither.
  set_vantor_client(installed);
  auto before = get_env("VANTOR_URL");
  AccessSetup setup({false, false, true, false});
  auto first = setup.access->session_for("");
  auto second = setup.access->session_for("");
  // Both lookups return the same client pointer, so the file's client is made once per base URL.
  EXPECT_EQ(first->client, second->client);
  EXPECT_EQ(vantor_client(), installed);
  EXPECT_EQ(get_env("VANTOR_URL"), before);
}

}  // namespace
}  // namespace qv::test
