// Where a tool call gets its hub session. The token is the first of: the
// call's own "token" argument; the logged-in session of the web application
// (when the tool server runs inside it); the token file that a login in the
// web application writes (line 1 the token, line 2 the hub's base URL); the
// VANTOR_TOKEN value read at start. The client is the logged-in session's
// when there is one, else one for the token file's base URL, else the default
// client (the installed one in the web application, one made from VANTOR_URL
// and the TLS settings read at start in a separate process). Nothing here
// writes the process environment. Thread-safe.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hub/hub_session.h"
#include "hub/vantor_client.h"

namespace qv::mcp {

// The token file's first two lines; nullopt when the file is missing, cannot
// be read or holds no line. Logs what it finds as the tool server always has.
struct TokenFile {
  std::string token;
  std::string base_url;  // "" when there is no second line
};
std::optional<TokenFile> read_token_file(const std::string& path);

// Settings of the tool server, read once when it starts.
struct HubAccessSettings {
  std::string token_file;                  // the path a login writes
  std::optional<std::string> env_token;    // VANTOR_TOKEN
  std::optional<bool> use_ssl;             // SSL_ENABLED, for clients made here
  std::optional<bool> skip_verify;         // SSL_SKIP_VERIFY

  // VANTOR_TOKEN, SSL_ENABLED and SSL_SKIP_VERIFY from the environment.
  static HubAccessSettings from_environment(std::string token_file);
};

// The logged-in session of the web application, when there is one.
using SessionProvider = std::function<std::optional<HubSession>()>;
// The client used when neither a login nor the token file names a hub.
using ClientSource = std::function<std::shared_ptr<const VantorClient>()>;

// "Vantor token is required. Pass 'token' ..."
extern const char* const kTokenRequiredMessage;

class HubAccess {
 public:
  HubAccess(HubAccessSettings settings, ClientSource default_client, SessionProvider provider = {});

  // The session for a call with `argument_token` ("" when the call gave
  // none); nullopt when no source holds a token.
  std::optional<HubSession> session_for(const std::string& argument_token);

 private:
  std::shared_ptr<const VantorClient> client_for_url(const std::string& base_url);
  std::shared_ptr<const VantorClient> fallback_client(const std::optional<TokenFile>& file);

  HubAccessSettings settings_;
  ClientSource default_client_;
  SessionProvider provider_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const VantorClient>> clients_;  // by base URL
};

}  // namespace qv::mcp
