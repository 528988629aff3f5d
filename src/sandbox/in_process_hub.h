// The sandbox hub inside the calling process, for tests of the engine and the
// web application that need a hub but not a separate process. It loads the
// same seed as quorvia-sandbox-hub (sandbox_seed.json beside the program by
// default) and answers through the same dispatcher, so the journal, failure
// rules, behaviour switches and the control API work as with the process.
// Clients made here send their requests through a transport straight to the
// dispatcher; everything else in the client (headers, errors, logging) is
// unchanged. Thread-safe; clients and sessions stay usable after the hub
// object is gone (they share its state).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "hub/hub_session.h"
#include "hub/scheduler_session.h"
#include "hub/vantor_client.h"

namespace qv::sandbox {

struct InProcessHubOptions {
  std::string seed_path;         // empty: sandbox_seed.json beside the program
  int latency_ms = 0;            // delay added to every hub and scheduler answer
  std::vector<Json> fail_rules;  // failure rules installed at start
};

class InProcessHub {
 public:
  // The base URL of clients made here; no network address behind it.
  static constexpr const char* kBaseUrl = "http://sandbox-hub.invalid";

  // Loads the seed; throws qv::Error when it cannot be read.
  explicit InProcessHub(InProcessHubOptions options = {});
  ~InProcessHub();
  InProcessHub(const InProcessHub&) = delete;
  InProcessHub& operator=(const InProcessHub&) = delete;

  // The transport into this hub (for clients made elsewhere).
  std::shared_ptr<HubTransport> transport() const;
  // A new client on kBaseUrl (its own cookie jar) that sends here.
  std::shared_ptr<VantorClient> make_client() const;
  // A session of `user_name` (a user of the seed) with a freshly issued
  // token; no request is made. Throws qv::Error for an unknown user.
  HubSession session(const std::string& user_name = "demo") const;
  // A session with the given token (possibly empty or unknown).
  HubSession session_with_token(const std::string& token) const;
  // The scheduler at its own paths ("/api/...") with `token`.
  SchedulerSession scheduler(const std::string& token) const;

  // The control API (/__sandbox/...), as SandboxProcess::control: throws
  // qv::Error unless the answer is 2xx; the parsed body (null when empty).
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) const;
  // Every request received since the last clear, oldest first.
  Json journal() const;
  void clear_journal() const;
  // Installs a failure rule (see sandbox_hub.h).
  void fail(const Json& rule) const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace qv::sandbox
