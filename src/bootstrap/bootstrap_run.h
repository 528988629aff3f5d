// What one bootstrap run has learnt as it goes: its settings, the hub URL,
// its own hub client and the token it obtained. The steps of the run take it
// by reference. Not thread-safe: a run is single-threaded.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "bootstrap/bootstrap_settings.h"
#include "hub/hub_session.h"

namespace qv {

struct BootstrapRun {
  const BootstrapSettings& settings;
  std::string vantor_url;
  std::shared_ptr<const VantorClient> client;
  std::optional<std::string> token;  // the token obtained at start-up

  // A session of the run's client with `token_value`.
  HubSession hub(const std::string& token_value) const { return HubSession{client, token_value}; }
};

}  // namespace qv
