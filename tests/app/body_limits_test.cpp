// Which body limit a route gets, and how a Content-Length header is read.
#include "app/body_limits.h"

#include <gtest/gtest.h>

#include "core/limits.h"

namespace qv {
namespace {

// Upload routes are matched whole: "/api/upload/x" and "/api/importer" only extend or share a
// prefix with an upload route, so they get the JSON limit like every other listed path.
TEST(BodyLimits, UploadRoutesTakeTheLargeLimitEveryOtherRouteTheJsonOne) {
  struct Case {
    const char* path;
    bool upload;
  };
  const Case cases[] = {
      {"/api/upload", true},
      {"/api/agent/certificate/upload", true},
      {"/api/import/all", true},
      {"/api/import/validate-all", true},
      {"/api/import/full-backup", true},
      {"/api/import/users", true},
      {"/api/import/oidc", true},
      {"/api/login", false},
      {"/api/run", false},
      {"/api/bulk/create", false},
      {"/api/duplicate/pipeline/p1", false},
      {"/api/upload/x", false},
      {"/api/importer", false},
      {"/mcp/messages/", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_upload_path(c.path), c.upload) << c.path;
    EXPECT_EQ(body_limit_for(c.path), c.upload ? limits::kUploadBodyMaxBytes : limits::kJsonBodyMaxBytes) << c.path;
  }
  // The two limits must stay ordered, or the upload routes would get no more room than the JSON
  // ones.
  EXPECT_LT(limits::kJsonBodyMaxBytes, limits::kUploadBodyMaxBytes);
}

TEST(BodyLimits, ContentLengthIsAPlainDecimalNumber) {
  struct Case {
    const char* text;
    std::optional<std::size_t> value;
  };
  // Leading and trailing spaces are allowed around the digits. A sign, a hex prefix, an inner
  // space or trailing letters gives nullopt. So does a number too large for size_t, such as the
  // 23-digit case.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {" 268435457 ", 268435457},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  // An empty string is refused rather than read as zero; only "0" gives 0.
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace qv
