// Fuzz target: our handling of an upload once the HTTP library has parsed
// the multipart form (the parsing itself happens inside cpp-httplib, a
// compiled system library that cannot be instrumented): the body limit of
// the path, the Content-Length value, and store_upload() on the file name
// and content the form carried. A refused upload must leave nothing in the
// workspace; an accepted one must store its configuration file inside it.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/body_limits.h"
#include "app/upload_store.h"
#include "core/limits.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace {

fs::path g_workspace;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "upload_form_fuzz: %s\n", what.c_str());
  std::abort();
}

void check_limits(const std::string& path, const std::string& content_length) {
  std::size_t limit = qv::body_limit_for(path);
  if (limit != qv::limits::kJsonBodyMaxBytes && limit != qv::limits::kUploadBodyMaxBytes) fail("odd limit");
  if (auto n = qv::parse_content_length(content_length)) {
    if (qv::parse_content_length(std::to_string(*n)) != n) fail("length does not read back: " + content_length);
  }
}

bool inside(const fs::path& path, const fs::path& root) {
  auto rel = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(root));
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Start-up: the workspace of the uploads is a fresh temporary folder.
  char pattern[] = "/tmp/qv-fuzz-upload-XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
  g_workspace = pattern;
  setenv("QUORVIA_AUTOMATOR_WORKDIR", pattern, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string path = in.ConsumeRandomLengthString(48);
  std::string content_length = in.ConsumeRandomLengthString(24);
  std::string filename = in.ConsumeRandomLengthString(96);
  std::string content = in.ConsumeRemainingBytesAsString();
  check_limits(path, content_length);
  try {
    qv::StoredUpload stored = qv::store_upload(filename, content);
    if (!fs::is_regular_file(stored.config_path)) fail("no configuration file at " + stored.config_path);
    if (!inside(stored.config_path, g_workspace)) fail("configuration outside the workspace: " + stored.config_path);
  } catch (const qv::UploadRefused&) {
    if (!fs::is_empty(g_workspace)) fail("a refused upload left files behind: " + filename);
  }
  for (const auto& entry : fs::directory_iterator(g_workspace)) fs::remove_all(entry.path());
  return 0;
}
