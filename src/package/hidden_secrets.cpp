/*
 * Recognises the two mask texts and strips a `password` member that holds no usable value, so such
 * a value is never sent as a password.
 */
#include "package/hidden_secrets.h"

#include "package/credentials.h"

namespace qv::package {

bool is_masked_secret(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text == kMaskedPassword || text == "<hidden>";
}

Json without_masked_password(const Json& credentials) {
  if (!credentials.is_object() || !credentials.contains("password")) return credentials;
  const Json& password = credentials["password"];
  const bool usable = password.is_string() && !password.get_ref<const std::string&>().empty() &&
                      !is_masked_secret(password);
  // Reaching the copy means the password is null, empty or a mask. A non-string value such as
  // {"password":5} is returned unchanged.
  if (usable || (!password.is_string() && !password.is_null())) return credentials;
  Json copy = credentials;
  copy.erase("password");
  return copy;
}

}  // namespace qv::package
