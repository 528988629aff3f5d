// The masking rule: which names hold secrets, masking at any depth, masked
// dumps of bodies, and URLs without user information.
#include "core/secrets.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Secrets, KeyNamesThatHoldSecrets) {
  struct Case {
    const char* name;
    bool secret;
  };
  const Case cases[] = {
      {"password", true},
      {"PASSWORD", true},
      {"userPassword", true},
      {"password_hash", true},
      {"privateKeyPassphrase", true},
      {"passphrase", true},
      {"secretAccessKey", true},
      {"client_secret", true},
      {"secrets", true},
      {"apiToken", true},
      {"refresh-token", true},
      {"Authorization-Token", true},
      {"hostCredentials", true},
      {"credential", true},
      {"apiKey", true},
      {"api_key", true},
      {"X-Api-Key", true},
      {"API.KEY", true},
      {"accessKey", true},
      {"aws_access_key_id", true},
      {"privateKey", true},
      {"private_key", true},
      {"Private Key", true},
      {"sshPrivateKeyFile", true},
      {"name", false},
      {"username", false},
      {"host", false},
      {"port", false},
      {"pass", false},
      {"keyColumns", false},
      {"publicKey", false},
      {"accessMode", false},
      {"apiVersion", false},
      {"privateSchema", false},
      {"tokenizer", true},  // contains "token": masked, by design of the rule
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_secret_key(c.name), c.secret) << c.name;
}

TEST(Secrets, MaskingReachesEveryDepthAndLeavesTheRestAlone) {
  const Json value = parse_json(R"({
    "name": "orders",
    "password": "p1",
    "config": {"host": "db", "privateKeyPassphrase": "p2",
               "nested": [{"secretAccessKey": "p3", "port": 5432}, {"apiKey": {"deep": "p4"}}]},
    "hostCredentials": {"user": "u", "password": "p5"},
    "list": [["x", {"accessKey": "p6"}], "password"],
    "tokenCount": 7,
    "plain": [1, 2, 3]
  })");
  const Json masked = mask_secrets(value);
  const std::string text = masked.dump();
  for (const char* secret : {"p1", "p2", "p3", "p4", "p5", "p6"})
    EXPECT_EQ(text.find(std::string("\"") + secret + "\""), std::string::npos) << secret;
  EXPECT_EQ(masked["password"], kMaskedValue);
  EXPECT_EQ(masked["config"]["privateKeyPassphrase"], kMaskedValue);
  EXPECT_EQ(masked["config"]["nested"][0]["secretAccessKey"], kMaskedValue);
  EXPECT_EQ(masked["config"]["nested"][0]["port"], 5432);
  EXPECT_EQ(masked["config"]["nested"][1]["apiKey"], kMaskedValue);
  EXPECT_EQ(masked["hostCredentials"], kMaskedValue);
  EXPECT_EQ(masked["list"][0][1]["accessKey"], kMaskedValue);
  EXPECT_EQ(masked["list"][1], "password") << "values are not keys";
  EXPECT_EQ(masked["tokenCount"], kMaskedValue);
  EXPECT_EQ(masked["plain"], Json::array({1, 2, 3}));
  EXPECT_EQ(masked["name"], "orders");
  EXPECT_EQ(std::string(kMaskedValue), "*******");
  EXPECT_EQ(value["password"], "p1") << "the caller's value is not changed";
  std::vector<std::string> keys;
  for (auto it = masked.begin(); it != masked.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "password", "config", "hostCredentials", "list", "tokenCount",
                                            "plain"}))
      << "key order kept";
}

TEST(Secrets, MaskedDumpsOfValuesAndBodies) {
  const Json value = {{"user", "u"}, {"password", "hunter2"}, {"ü", "ö"}};
  EXPECT_EQ(masked_json_text(value), R"({"user":"u","password":"*******","ü":"ö"})");
  EXPECT_EQ(masked_json_pretty(value), "{\n  \"user\": \"u\",\n  \"password\": \"*******\",\n  \"ü\": \"ö\"\n}");
  struct Case {
    std::string body;
    std::string logged;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<Case> cases = {
      {R"({"exceptionMessage": "bad", "secretAccessKey": "AKIA"})",
       R"({"exceptionMessage":"bad","secretAccessKey":"*******"})"},
      {"Internal Server Error", "Internal Server Error"},
      {"", ""},
      {deep, deep},  // cannot be read safely: logged as it came, and no crash
  };
  for (const auto& c : cases) EXPECT_EQ(masked_body_text(c.body), c.logged) << c.body.substr(0, 40);
}

TEST(Secrets, UrlsLoseTheirUserInformation) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"https://admin:s3cret@hub.example:1717/api", "https://hub.example:1717/api"},
      {"http://admin@hub.example", "http://hub.example"},
      {"http://a:b@c@hub.example:1717", "http://hub.example:1717"},
      {"admin:pw@hub.example:1717", "hub.example:1717"},
      {"https://hub.example:1717/path?mail=a@b.c", "https://hub.example:1717/path?mail=a@b.c"},
      {"https://hub.example:1717/a@b", "https://hub.example:1717/a@b"},
      {"https://[::1]:1717", "https://[::1]:1717"},
      {"https://user:pw@[::1]:1717/x", "https://[::1]:1717/x"},
      {"hub.example", "hub.example"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_url_userinfo(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace qv
