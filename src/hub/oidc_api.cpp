/*
 * Thin wrappers that send the OIDC configuration and auth-URL requests through fetch_vantor and
 * return its answer. Both writes share put_value, which sends the value as returned by
 * unwrap_section_value as a PUT body. The configuration read adds include_secrets=true to its
 * query.
 */
#include "hub/oidc_api.h"

#include "hub/settings_api.h"

namespace qv {
namespace {

Json put_value(const HubSession& hub, const std::string& path, const Json& value) {
  RequestOptions options;
  options.body = unwrap_section_value(value);
  return fetch_vantor(hub, path, "PUT", options);
}

}  // namespace

Json get_oidc_configuration(const HubSession& hub) {
  RequestOptions options;
  options.params = {{"include_secrets", "true"}};
  return fetch_vantor(hub, "/oidc/configuration", "GET", options);
}

Json put_oidc_configuration(const HubSession& hub, const Json& value) {
  return put_value(hub, "/oidc/configuration", value);
}

Json get_oidc_auth_url(const HubSession& hub) { return fetch_vantor(hub, "/oidc/auth-url"); }

Json put_oidc_auth_url(const HubSession& hub, const Json& value) { return put_value(hub, "/oidc/auth-url", value); }

}  // namespace qv
