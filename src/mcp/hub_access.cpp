/*
 * Chooses the hub token and client for each tool call. session_for first asks the provider for a
 * logged-in session, then takes the call's token, the token file and the environment token in
 * turn. fallback_client picks the client when no login supplies one. Clients made for a base URL
 * are cached by URL under a mutex, so repeated calls for one hub share a client.
 */
#include "mcp/hub_access.h"

#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "log/log.h"

namespace qv::mcp {

const char* const kTokenRequiredMessage =
    "Vantor token is required. Pass 'token' in the tool arguments, set the VANTOR_TOKEN environment variable, "
    "or authenticate via the Automator.";

std::optional<TokenFile> read_token_file(const std::string& path) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  log_info("Looking for token file at: " + path + " (exists=" + (exists ? "True" : "False") + ")");
  if (!exists) return std::nullopt;
  std::vector<std::string> lines;
  try {
    std::string text = read_file(path);
    lines = split(text, '\n');
    // Splitting "tok\nurl\n" gives three pieces, the last empty. Dropping it keeps a trailing
    // newline from counting as an extra line.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the last line's end
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to read token file: ") + e.what());
    return std::nullopt;
  }
  log_info("Token file has " + std::to_string(lines.size()) + " lines");
  if (lines.empty()) return std::nullopt;
  TokenFile file;
  file.token = trim(lines[0]);
  log_info("Token read successfully (length=" + std::to_string(file.token.size()) + ")");
  if (lines.size() > 1) {
    file.base_url = trim(lines[1]);
    log_info("Hub base URL from the token file: " + escape_control_characters(file.base_url));
  }
  return file;
}

HubAccessSettings HubAccessSettings::from_environment(std::string token_file) {
  HubAccessSettings s;
  s.token_file = std::move(token_file);
  s.env_token = get_env("VANTOR_TOKEN");
  // Each flag is set only when its variable exists, so an unset variable leaves the optional empty
  // rather than false.
  if (get_env("SSL_ENABLED")) s.use_ssl = env_flag("SSL_ENABLED");
  if (get_env("SSL_SKIP_VERIFY")) s.skip_verify = env_flag("SSL_SKIP_VERIFY");
  return s;
}

HubAccess::HubAccess(HubAccessSettings settings, ClientSource default_client, SessionProvider provider)
    : settings_(std::move(settings)), default_client_(std::move(default_client)), provider_(std::move(provider)) {}

std::shared_ptr<const VantorClient> HubAccess::client_for_url(const std::string& base_url) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = clients_.find(base_url);
  if (it != clients_.end()) return it->second;
  // A client of our own: the process-wide client is never replaced here.
  auto client = make_vantor_client(base_url, settings_.use_ssl, settings_.skip_verify);
  clients_[base_url] = client;
  return client;
}

std::shared_ptr<const VantorClient> HubAccess::fallback_client(const std::optional<TokenFile>& file) {
  // A base URL from the token file takes precedence over the default client. An empty second line
  // falls back to the default.
  if (file && !file->base_url.empty()) return client_for_url(file->base_url);
  return default_client_();
}

std::optional<HubSession> HubAccess::session_for(const std::string& argument_token) {
  std::optional<HubSession> logged_in;
  if (provider_) logged_in = provider_();
  // A logged-in session that is disconnected or has no token counts as none.
  if (logged_in && (!logged_in->connected() || logged_in->token.empty())) logged_in.reset();

  if (!argument_token.empty()) {
    // The call's token rides on the logged-in client when there is one. Otherwise the token file
    // is read only for its base URL.
    if (logged_in) return HubSession{logged_in->client, argument_token};
    return HubSession{fallback_client(read_token_file(settings_.token_file)), argument_token};
  }
  if (logged_in) return logged_in;
  auto file = read_token_file(settings_.token_file);
  // A file with an empty first line falls through to VANTOR_TOKEN but still uses the file's base
  // URL to choose the client.
  if (file && !file->token.empty()) return HubSession{fallback_client(file), file->token};
  if (settings_.env_token && !settings_.env_token->empty())
    return HubSession{fallback_client(file), *settings_.env_token};
  return std::nullopt;
}

}  // namespace qv::mcp
