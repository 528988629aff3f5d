/*
 * Opens the SDK's shared library with dlopen, resolves its entry points by name into SdkLibrary's
 * function pointers, and wraps each call so that any text the library returns, result or error, is
 * copied into a std::string and released at once through the library's own free function. load
 * must succeed before any other member is used. It requires the version, create and free functions
 * and rejects a library whose interface version differs from QUORVIA_SDK_ABI_VERSION. The
 * connection, token and hub URL functions are optional, and their wrappers answer false or nullopt
 * when the library lacks them.
 */
#include "hub/sdk_library.h"

#include <dlfcn.h>

namespace qv {
namespace {

// dlsym gives nullptr for a name the library does not export, so a missing function shows up as a
// null pointer that the members below test before calling.
template <typename F>
F symbol(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

std::shared_ptr<SdkLibrary> SdkLibrary::load(const std::string& path) {
  // The library stays loaded until the process ends: its client does too.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror may itself return null, hence the fallback message naming the path.
    const char* why = dlerror();
    throw Error(why ? why : "cannot load " + path);
  }
  auto version = symbol<decltype(&quorvia_sdk_abi_version)>(handle, "quorvia_sdk_abi_version");
  std::shared_ptr<SdkLibrary> lib(new SdkLibrary());
  lib->handle_ = handle;
  lib->create_ = symbol<decltype(lib->create_)>(handle, "quorvia_sdk_create");
  lib->free_text_ = symbol<decltype(lib->free_text_)>(handle, "quorvia_sdk_free_text");
  // The version pointer is checked here, before it is called on the next line, so a library
  // without it fails with this message rather than a null call.
  if (!version || !lib->create_ || !lib->free_text_)
    throw Error(path + " is not a Quorvia SDK library: it lacks quorvia_sdk_abi_version, quorvia_sdk_create "
                "or quorvia_sdk_free_text");
  // For example, a library answering 2 where this program needs 3 fails with "... implements SDK
  // interface version 2, this program needs 3".
  if (int v = version(); v != QUORVIA_SDK_ABI_VERSION)
    throw Error(path + " implements SDK interface version " + std::to_string(v) + ", this program needs " +
                std::to_string(QUORVIA_SDK_ABI_VERSION));
  // These functions are optional: each stays null when absent, which has_held_token,
  // has_get_token, has_vantor_url and can_connect report.
  lib->is_connected_ = symbol<decltype(lib->is_connected_)>(handle, "quorvia_sdk_is_connected");
  lib->connect_ = symbol<decltype(lib->connect_)>(handle, "quorvia_sdk_connect");
  lib->held_token_ = symbol<decltype(lib->held_token_)>(handle, "quorvia_sdk_held_token");
  lib->get_token_ = symbol<decltype(lib->get_token_)>(handle, "quorvia_sdk_get_token");
  lib->get_vantor_url_ = symbol<decltype(lib->get_vantor_url_)>(handle, "quorvia_sdk_get_vantor_url");
  return lib;
}

// A null pointer means the SDK handed out no text. The copy is taken before freeing because the
// text belongs to the library and must go back through free_text_, not the C++ allocator.
std::optional<std::string> SdkLibrary::take_text(char* text) const {
  if (!text) return std::nullopt;
  std::string copy(text);
  free_text_(text);
  return copy;
}

// An error text that is null or empty gives the fallback message, and the text is released by
// take_text before the throw.
void SdkLibrary::fail(char* error, const std::string& fallback) const {
  auto message = take_text(error);
  throw SdkCallError(message && !message->empty() ? *message : fallback);
}

quorvia_sdk_client* SdkLibrary::create(const quorvia_sdk_options& options) const {
  char* error = nullptr;
  quorvia_sdk_client* client = create_(&options, &error);
  // A null client is treated as failure whatever the error text says.
  if (!client) fail(error, "the SDK created no client");
  // Releases an error text the SDK may have set even though it returned a client; the text itself
  // is discarded.
  take_text(error);
  return client;
}

bool SdkLibrary::is_connected(quorvia_sdk_client* client) const {
  // A library without the function counts as never connected.
  return is_connected_ && is_connected_(client) != 0;
}

void SdkLibrary::connect(quorvia_sdk_client* client) const {
  char* error = nullptr;
  // Any nonzero return is failure.
  if (connect_(client, &error) != 0) fail(error, "the SDK could not connect");
  take_text(error);
}

std::optional<std::string> SdkLibrary::held_token(quorvia_sdk_client* client) const {
  return held_token_ ? take_text(held_token_(client)) : std::nullopt;
}

std::optional<std::string> SdkLibrary::fetch_token(quorvia_sdk_client* client) const {
  if (!get_token_) return std::nullopt;
  char* error = nullptr;
  auto token = take_text(get_token_(client, &error));
  // A set error text means failure even when a token also came back; that token was already copied
  // and released by take_text.
  if (error) fail(error, "the SDK reported an error while getting a token");
  return token;
}

std::optional<std::string> SdkLibrary::vantor_url(quorvia_sdk_client* client) const {
  if (!get_vantor_url_) return std::nullopt;
  char* error = nullptr;
  auto url = take_text(get_vantor_url_(client, &error));
  if (error) fail(error, "the SDK reported an error while getting the hub URL");
  return url;
}

// Only the optional token functions actually resolved are listed, held before get.
std::vector<std::string> SdkLibrary::token_operation_names() const {
  std::vector<std::string> names;
  if (held_token_) names.push_back("quorvia_sdk_held_token");
  if (get_token_) names.push_back("quorvia_sdk_get_token");
  return names;
}

}  // namespace qv
