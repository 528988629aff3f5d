// quorvia-automator: the launcher of the local web interface.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/launcher.h"
#include "app/session_state.h"
#include "core/text.h"
#include "hub/quorvia_sdk_client.h"

namespace {

// The product SDK, when USE_SDK switches it on, gives the scheduler token at
// login. Its settings, and the TLS switches used when a login names none,
// are read here, once.
void install_sdk_token_source() {
  static qv::QuorviaSdkClient* sdk = new qv::QuorviaSdkClient(qv::SdkSettings::from_environment());
  const bool ssl_default = qv::env_flag("SSL_ENABLED");
  const bool skip_default = qv::env_flag("SSL_SKIP_VERIFY");
  qv::set_sdk_token_source([=](const std::string& base_url, std::optional<bool> use_ssl,
                               std::optional<bool> skip_verify) {
    sdk->initialize(qv::SdkHubAddress{base_url, use_ssl.value_or(ssl_default), skip_verify.value_or(skip_default)});
    return sdk->get_token();
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  install_sdk_token_source();
  int code = qv::launcher_main(args);
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads (the server, a run) may still be busy: leave without
  // running static destructors under them.
  std::_Exit(code);
}
