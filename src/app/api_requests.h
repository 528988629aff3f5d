// The JSON request records of the HTTP API and their validation. Each field is
// read under its camelCase name and also under its snake_case name; failures
// are collected in the standard validation form
//   {"detail": [{"loc": ["body", "chunkSize"], "msg": "...", "type": "..."}]}
// and raised together as a ValidationFailed (answered 422).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace qv {

struct ValidationFailed : Error {
  explicit ValidationFailed(Json errors) : Error("Request validation failed"), errors(std::move(errors)) {}
  Json errors;  // the list that goes under "detail"
  Json body() const { return Json{{"detail", errors}}; }
};

// Reads the fields of one JSON body, collecting every failure.
class BodyReader {
 public:
  explicit BodyReader(const Json& body);

  std::string required_text(const char* camel, const char* snake);
  std::string text(const char* camel, const char* snake, const std::string& fallback);
  std::optional<std::string> optional_text(const char* camel, const char* snake);
  bool boolean(const char* camel, const char* snake, bool fallback);
  std::optional<bool> optional_boolean(const char* camel, const char* snake);
  int integer(const char* camel, const char* snake, int fallback, std::optional<int> min = std::nullopt,
              std::optional<int> max = std::nullopt);
  std::optional<int> optional_integer(const char* camel, const char* snake);
  std::vector<std::string> required_text_list(const char* camel, const char* snake);

  // Throws ValidationFailed when any field failed.
  void finish() const;

 private:
  // The value under either name (camelCase first) and the name it was found under.
  const Json* find(const char* camel, const char* snake, std::string& found_name) const;
  void fail(const std::string& field, const std::string& msg, const std::string& type);
  std::optional<std::string> as_text(const Json& v, const std::string& name);
  std::optional<bool> as_bool(const Json& v, const std::string& name);
  std::optional<long long> as_int(const Json& v, const std::string& name);

  Json body_;
  bool is_object_ = false;
  Json errors_ = Json::array();
};

// A body over limits::kJsonBodyMaxBytes (answered 413).
struct BodyTooLarge : Error {
  using Error::Error;
};

// Parses a request body as JSON; an unreadable or missing body, or one nested
// deeper than limits::kJsonMaxDepth, raises ValidationFailed in the same form;
// a body over limits::kJsonBodyMaxBytes raises BodyTooLarge.
Json parse_json_body(const std::string& text);

// A boolean query value: "true"/"false" (and the other usual spellings);
// anything else raises ValidationFailed with loc ["query", name].
bool parse_query_bool(const std::string& name, const std::string& value);
// A non-negative integer query value.
long long parse_query_index(const std::string& name, const std::string& value);

struct LoginRequest {
  std::string base_url;
  std::string username;
  std::string password;
  bool use_ssl = false;
  bool skip_verify = false;
  bool enable_scheduling = true;
  bool create_tables = true;
};
LoginRequest parse_login_request(const Json& body);

struct RunRequest {
  std::string pipeline_id;
  std::string source_schema;
  std::string target_schema;
  std::string yaml_file_id;
  std::string source_type;
  std::string target_type;
  bool skip_errors = false;
  int chunk_size = 50;
  std::optional<int> hub_concurrency;  // 1 to 64; absent: the program's setting
  std::optional<bool> enable_scheduling;
  std::optional<bool> create_tables;
  std::optional<bool> use_ssl;
  std::optional<bool> skip_verify;
  bool auto_schemas = true;
  bool run_anyway = false;  // start although the upload check found errors
  bool plan = false;         // a preview: what the run would change, nothing sent
  bool only_changes = false; // send only what a plan finds new or changed
};
RunRequest parse_run_request(const Json& body);

// {"success": .., "message": .., "logs": ..} with nulls for absent values.
Json api_message(const std::optional<std::string>& message, bool success = true,
                 const std::optional<std::vector<std::string>>& logs = std::nullopt);

}  // namespace qv
