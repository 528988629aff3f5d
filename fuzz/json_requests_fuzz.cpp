// Fuzz target: JSON request bodies and query values as the API routes take
// them: parsing, the login and run request records, and the error answers
// (which must always render as JSON). Only the documented refusals may
// escape: ValidationFailed (422) and BodyTooLarge (413).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/api_requests.h"
#include "core/json.h"

namespace {

// The answer a route would send for a refusal: it must render.
void render(const qv::ValidationFailed& v) {
  std::string text = qv::to_json_text(v.body());
  if (text.empty()) std::abort();
}

void parse_records(const std::string& body) {
  qv::Json json;
  try {
    json = qv::parse_json_body(body);
  } catch (const qv::ValidationFailed& v) {
    render(v);
    return;
  } catch (const qv::BodyTooLarge&) {
    return;
  }
  try {
    qv::LoginRequest login = qv::parse_login_request(json);
    (void)login;
  } catch (const qv::ValidationFailed& v) {
    render(v);
  }
  try {
    qv::RunRequest run = qv::parse_run_request(json);
    if (run.chunk_size < 1 || run.chunk_size > 500) {
      std::fprintf(stderr, "json_requests_fuzz: chunk size %d accepted\n", run.chunk_size);
      std::abort();
    }
  } catch (const qv::ValidationFailed& v) {
    render(v);
  }
}

void parse_query(const std::string& value) {
  try {
    (void)qv::parse_query_bool("include_logs", value);
  } catch (const qv::ValidationFailed& v) {
    render(v);
  }
  try {
    if (qv::parse_query_index("since", value) < 0) std::abort();
  } catch (const qv::ValidationFailed& v) {
    render(v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string query = in.ConsumeRandomLengthString(64);
  std::string body = in.ConsumeRemainingBytesAsString();
  parse_query(query);
  parse_records(body);
  return 0;
}
