// The product SDK's shared library once loaded: its functions resolved by
// name (hub/quorvia_sdk_abi.h) and wrapped so that the texts it hands out are
// copied and released at once. Used by QuorviaSdkClient only. Not thread-safe:
// the caller serialises calls.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "hub/quorvia_sdk_abi.h"

namespace qv {

// A call into the SDK that failed; the message is the SDK's, or a
// description when it gave none.
struct SdkCallError : Error {
  using Error::Error;
};

class SdkLibrary {
 public:
  // Loads the library and checks the interface version. Throws qv::Error with
  // the loader's reason when it cannot be used.
  static std::shared_ptr<SdkLibrary> load(const std::string& path);

  // The client for these options; throws SdkCallError.
  quorvia_sdk_client* create(const quorvia_sdk_options& options) const;

  bool can_connect() const { return is_connected_ && connect_; }
  bool is_connected(quorvia_sdk_client* client) const;
  void connect(quorvia_sdk_client* client) const;  // throws SdkCallError

  bool has_held_token() const { return held_token_ != nullptr; }
  bool has_get_token() const { return get_token_ != nullptr; }
  bool has_vantor_url() const { return get_vantor_url_ != nullptr; }
  std::optional<std::string> held_token(quorvia_sdk_client* client) const;
  std::optional<std::string> fetch_token(quorvia_sdk_client* client) const;   // throws SdkCallError
  std::optional<std::string> vantor_url(quorvia_sdk_client* client) const;    // throws SdkCallError

  // Names of the token operations the library offers (for debug lines).
  std::vector<std::string> token_operation_names() const;

 private:
  SdkLibrary() = default;
  std::optional<std::string> take_text(char* text) const;
  [[noreturn]] void fail(char* error, const std::string& fallback) const;

  void* handle_ = nullptr;
  decltype(&quorvia_sdk_create) create_ = nullptr;
  decltype(&quorvia_sdk_free_text) free_text_ = nullptr;
  decltype(&quorvia_sdk_is_connected) is_connected_ = nullptr;
  decltype(&quorvia_sdk_connect) connect_ = nullptr;
  decltype(&quorvia_sdk_held_token) held_token_ = nullptr;
  decltype(&quorvia_sdk_get_token) get_token_ = nullptr;
  decltype(&quorvia_sdk_get_vantor_url) get_vantor_url_ = nullptr;
};

}  // namespace qv
