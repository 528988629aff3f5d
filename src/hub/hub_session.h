// A caller's hold on one hub: the client it started with (base URL, TLS
// switches, connection pool, cookie jar) and the token it sends. Work that
// must not move when the operator logs in elsewhere (a run, an export, a
// duplication) takes a HubSession at its start and passes it down; every
// typed hub call of src/hub/ takes one. Copies share the client. Safe to share
// between threads: the client allows concurrent requests and is never changed.
#pragma once
#include <memory>
#include <string>

#include "hub/vantor_client.h"

namespace qv {

struct HubSession {
  std::shared_ptr<const VantorClient> client;
  std::string token;  // empty: requests carry no token
  // A plan's session: only reads leave it; any other request is refused
  // with ChangeRefused before it is sent.
  bool read_only = false;

  bool connected() const { return client != nullptr; }
};

// A request a read-only session would not send.
struct ChangeRefused : Error {
  using Error::Error;
};

// A session over the installed client (the process-wide one) with `token`.
HubSession installed_hub_session(const std::string& token);

// fetch_vantor through the session's client; the session's token is sent
// unless `options` names one. Same dump, same errors as fetch_vantor.
Json fetch_vantor(const HubSession& hub, const std::string& path, const std::string& method = "GET",
                  RequestOptions options = {});

}  // namespace qv
