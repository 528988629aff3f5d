// A stand-in for the product SDK in the bootstrapper tests: a shared library
// implementing hub/quorvia_sdk_abi.h. Its behaviour comes from the security
// configuration file it is given (JSON):
//   "token"            what quorvia_sdk_get_token gives (absent: nothing)
//   "heldToken"        what quorvia_sdk_held_token gives (absent: nothing)
//   "tokenAfterCalls"  quorvia_sdk_get_token gives nothing for this many calls
//   "vantorUrl"        what quorvia_sdk_get_vantor_url gives
//   "failCreate"       quorvia_sdk_create fails with this message ...
//   "failCreateTimes"  ... for this many calls (absent: always)
//   "connectFails"     quorvia_sdk_connect fails with this message
//   "record"           a file to which every creation appends one JSON line
//                      {"host", "port", "moduleTag", "useSsl", "verifySsl"}
// Creation failures are counted per behaviour file, token calls per client.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "hub/quorvia_sdk_abi.h"

struct quorvia_sdk_client {
  nlohmann::json behaviour;
  bool connected = false;
  int token_calls = 0;
};

namespace {

std::map<std::string, int>& create_calls() {
  static std::map<std::string, int> calls;
  return calls;
}

char* dup(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

char* text_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? dup(it->get<std::string>()) : nullptr;
}

nlohmann::json read_behaviour(const char* path) {
  std::ifstream in(path ? path : "");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, false);
}

}  // namespace

extern "C" {

int quorvia_sdk_abi_version(void) { return QUORVIA_SDK_ABI_VERSION; }

quorvia_sdk_client* quorvia_sdk_create(const quorvia_sdk_options* options, char** error) {
  nlohmann::json behaviour = read_behaviour(options->security_config_path);
  if (!behaviour.is_object()) behaviour = nlohmann::json::object();
  const int calls = ++create_calls()[options->security_config_path ? options->security_config_path : ""];
  if (behaviour.contains("failCreate") &&
      (!behaviour.contains("failCreateTimes") || calls <= behaviour["failCreateTimes"].get<int>())) {
    *error = dup(behaviour["failCreate"].get<std::string>());
    return nullptr;
  }
  if (behaviour.contains("record")) {
    std::ofstream out(behaviour["record"].get<std::string>(), std::ios::app);
    out << nlohmann::json{{"host", options->host},
                          {"port", options->port},
                          {"moduleTag", options->module_tag},
                          {"useSsl", options->use_ssl},
                          {"verifySsl", options->verify_ssl}}
               .dump()
        << "\n";
  }
  auto* client = new quorvia_sdk_client();
  client->behaviour = behaviour;
  return client;
}

void quorvia_sdk_free_text(char* text) { std::free(text); }

int quorvia_sdk_is_connected(quorvia_sdk_client* client) { return client->connected ? 1 : 0; }

int quorvia_sdk_connect(quorvia_sdk_client* client, char** error) {
  if (client->behaviour.contains("connectFails")) {
    *error = dup(client->behaviour["connectFails"].get<std::string>());
    return 1;
  }
  client->connected = true;
  return 0;
}

char* quorvia_sdk_held_token(quorvia_sdk_client* client) { return text_member(client->behaviour, "heldToken"); }

char* quorvia_sdk_get_token(quorvia_sdk_client* client, char** error) {
  if (++client->token_calls <= client->behaviour.value("tokenAfterCalls", 0)) return nullptr;
  return text_member(client->behaviour, "token");
}

char* quorvia_sdk_get_vantor_url(quorvia_sdk_client* client, char** error) {
  return text_member(client->behaviour, "vantorUrl");
}

}  // extern "C"
