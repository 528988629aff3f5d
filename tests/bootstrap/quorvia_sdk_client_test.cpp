// The SDK client wrapper over a stand-in SDK library (sdk_double/): switched
// off, library missing, the order of the token sources, one client per
// source whatever later initialisations ask for, creation and connection
// failures, the hub URL, and a security configuration that never reaches
// the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "bootstrap/bootstrap_harness.h"
#include "hub/quorvia_sdk_client.h"
#include "log/log.h"

using qv::Json;
using qv::SdkHubAddress;
using qv::SdkSettings;
using qv::QuorviaSdkClient;

namespace {

// Log lines written while it lives.
class LogLines {
 public:
  // The handler appends every line with a trailing newline under the mutex, so has() can search
  // one growing string; the id it returns is kept for removal.
  LogLines()
      : id_(qv::add_log_handler([this](qv::LogLevel, const std::string& line) {
          std::lock_guard<std::mutex> lock(mu_);
          lines_ += line + "\n";
        })) {}
  // Removes the handler before mu_ and lines_ are destroyed, because the handler writes into them
  // through this.
  ~LogLines() { qv::remove_log_handler(id_); }
  // Searches all captured text as one string, so the text may sit anywhere inside a line.
  bool has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_.find(text) != std::string::npos;
  }

 private:
  std::mutex mu_;
  std::string lines_;
  // Declared after mu_ and lines_ so both exist before add_log_handler runs in the initialiser
  // list; members are constructed in declaration order, not initialiser order.
  int id_;
};

// Each test gets its own BootstrapFolder. on() writes a new security file per call, and the
// library counts creation failures per file path, so clients built in one test never share a
// count.
class SdkClient : public ::testing::Test {
 protected:
  // Settings with the SDK on, the stand-in library and `behaviour` as the
  // security configuration.
  SdkSettings on(const Json& behaviour) {
    SdkSettings s;
    s.use_sdk = true;
    s.library_path = QV_SDK_DOUBLE;
    // ++files_ names the files security-1.json, security-2.json and so on; write_json returns the
    // path that the client later hands to the library.
    s.security_config_path = folder_.write_json("security-" + std::to_string(++files_) + ".json", behaviour);
    return s;
  }
  // Reads the JSON lines the library appends at each client creation when the behaviour has
  // "record"; a file that was never written gives an empty vector.
  std::vector<Json> recorded() {
    std::vector<Json> out;
    std::ifstream in(folder_.path("record.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  std::string record_path() { return folder_.path("record.jsonl"); }

  qv::test::BootstrapFolder folder_;
  int files_ = 0;
  // The recorded creation in OneClientWithTheAddressOfItsFirstCreation shows host "hub.example"
  // and port 9443 taken from this URL; the "/base" path does not appear in it.
  SdkHubAddress hub_{"https://hub.example:9443/base", true, false};
};

TEST_F(SdkClient, SwitchedOffGivesNoTokenAndLoadsNothing) {
  SdkSettings off;
  // The path does not exist, so missing_library() staying empty below shows that nothing was
  // loaded while the switch is off.
  off.library_path = "/nonexistent/libquorvia_sdk.so";
  QuorviaSdkClient sdk(off);
  // Created after the client is constructed, so only messages from initialize and get_token are
  // captured.
  LogLines log;
  sdk.initialize(hub_);
  EXPECT_EQ(sdk.get_token(), std::nullopt);
  EXPECT_FALSE(sdk.has_client());
  EXPECT_EQ(sdk.get_vantor_url(), std::nullopt);
  EXPECT_EQ(sdk.missing_library(), std::nullopt);
  EXPECT_TRUE(log.has("SDK initialization skipped as USE_SDK is set to false"));
  EXPECT_TRUE(log.has("Token retrieval skipped as USE_SDK is set to false"));
}

TEST_F(SdkClient, MissingLibraryIsNamedWhenATokenIsAskedFor) {
  SdkSettings s = on(Json::object());
  // Points into the test folder where no library file is written, so loading fails.
  s.library_path = folder_.path("libquorvia_sdk.so");
  QuorviaSdkClient sdk(s);
  LogLines log;
  // initialize does not throw for a missing library; it records the path, which missing_library()
  // then returns.
  EXPECT_NO_THROW(sdk.initialize(hub_));
  ASSERT_TRUE(sdk.missing_library());
  EXPECT_TRUE(log.has("Failed to import QuorviaSDK module: " + s.library_path));
  try {
    sdk.get_token();
    FAIL() << "no error";
  } catch (const qv::SdkMissingError& e) {
    EXPECT_NE(std::string(e.what()).find("Quorvia SDK is not initialized: its library could not be loaded (" +
                                         s.library_path),
              std::string::npos)
        << e.what();
  }
  // has_client raises the same error as get_token rather than returning false.
  EXPECT_THROW(sdk.has_client(), qv::SdkMissingError);
}

// Order shown by the cases: a non-empty held token wins, then the fetched token, else nothing; a
// failed connect still leaves a client and a token.
TEST_F(SdkClient, TokenSourcesAreTriedInOrder) {
  struct Case {
    const char* name;
    Json behaviour;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"held token first", {{"heldToken", "held"}, {"token", "fetched"}}, "held"},
      {"no held token: the fetched one", {{"token", "fetched"}}, "fetched"},
      {"empty held token counts as none", {{"heldToken", ""}, {"token", "fetched"}}, "fetched"},
      {"neither", Json::object(), std::nullopt},
      {"a connection that fails is no failure", {{"connectFails", "offline"}, {"token", "t"}}, "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own security file through on(), so every client starts with fresh
    // counts.
    QuorviaSdkClient sdk(on(c.behaviour));
    sdk.initialize(hub_);
    EXPECT_TRUE(sdk.has_client());
    EXPECT_EQ(sdk.get_token(), c.token);
  }
}

TEST_F(SdkClient, OneClientWithTheAddressOfItsFirstCreation) {
  QuorviaSdkClient sdk(on({{"token", "t"}, {"record", record_path()}}));
  sdk.initialize(hub_);
  // A second initialisation with a different address must not create a client again: record.jsonl
  // keeps one line, holding the first address.
  sdk.initialize(SdkHubAddress{"http://elsewhere:1234", false, true});
  const auto records = recorded();
  ASSERT_EQ(records.size(), 1u);
  // Compared without regard to the order of the keys.
  EXPECT_EQ(nlohmann::json(records[0]), (nlohmann::json{{"host", "hub.example"},
                                                         {"port", 9443},
                                                         {"moduleTag", qv::kDefaultSdkModuleTag},
                                                         {"useSsl", 1},
                                                         {"verifySsl", 1}}));
}

TEST_F(SdkClient, FailedCreationRaisesAndALaterInitialisationCreates) {
  // failCreateTimes 1: the first creation for this file counts 1 <= 1 and fails with "no licence";
  // the second counts 2 and succeeds.
  QuorviaSdkClient sdk(on({{"failCreate", "no licence"}, {"failCreateTimes", 1}, {"token", "t"}}));
  try {
    sdk.initialize(hub_);
    FAIL() << "no error";
  } catch (const qv::Error& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize Quorvia SDK: no licence");
  }
  try {
    sdk.get_token();
    FAIL() << "no error";
  } catch (const qv::SdkMissingError&) {
    FAIL() << "the library is there";
  } catch (const qv::SdkNotInitializedError& e) {
    EXPECT_STREQ(e.what(), "Quorvia SDK is not initialized");
  }
  sdk.initialize(hub_);
  EXPECT_EQ(sdk.get_token(), "t");
}

TEST_F(SdkClient, HubUrlFromTheSdk) {
  QuorviaSdkClient knows(on({{"vantorUrl", "http://vantor.internal:1717"}}));
  knows.initialize(hub_);
  EXPECT_EQ(knows.get_vantor_url(), "http://vantor.internal:1717");
  QuorviaSdkClient does_not(on(Json::object()));
  does_not.initialize(hub_);
  EXPECT_EQ(does_not.get_vantor_url(), std::nullopt);
}

TEST_F(SdkClient, SecurityConfigurationContentNeverReachesTheLog) {
  SdkSettings s = on(Json::object());
  const std::string secret = "s3cr3t-signing-key";
  // The temporary stream writes the truncated JSON and closes at the end of this statement, before
  // the client below reads the file.
  std::ofstream(s.security_config_path) << "{\"key\": \"" << secret << "\", broken";
  LogLines log;
  QuorviaSdkClient sdk(s);
  // The constructor alone reads the security file; no initialize call is needed for these
  // messages.
  EXPECT_FALSE(sdk.security_config_loaded());
  EXPECT_TRUE(log.has("Error loading security config: " + s.security_config_path + " is not valid JSON"));
  EXPECT_FALSE(log.has(secret));

  s.security_config_path = folder_.path("absent.json");
  LogLines absent;
  QuorviaSdkClient without(s);
  EXPECT_TRUE(absent.has("Security config not found at " + s.security_config_path));
}

TEST(SdkSettingsTest, SwitchAndAddress) {
  // Matching ignores case and surrounding blanks (" TRUE "); "on" and "enabled" are not accepted.
  for (const char* yes : {"true", "1", "t", "y", "yes", "Yes", " TRUE "}) EXPECT_TRUE(qv::sdk_switch_on(yes)) << yes;
  for (const char* no : {"", "false", "0", "no", "on", "enabled"}) EXPECT_FALSE(qv::sdk_switch_on(no)) << no;

  struct Case {
    const char* url;
    std::string host;
    int port;
  };
  // Without a port, or with a non-numeric one, the port is 1717; user info and the path are
  // dropped, and IPv6 brackets are stripped from the host.
  const Case cases[] = {
      {"http://vantor:1717", "vantor", 1717},          {"https://hub.example", "hub.example", 1717},
      {"https://user:pw@hub:9443/api", "hub", 9443},   {"hub:8080", "hub", 8080},
      {"http://[::1]:7000/x", "::1", 7000},            {"http://[fe80::1]", "fe80::1", 1717},
      {"http://hub:notaport", "hub", 1717},
  };
  for (const auto& c : cases) {
    const auto [host, port] = qv::sdk_host_and_port(c.url);
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

}  // namespace
