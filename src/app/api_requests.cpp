/*
 * Checks JSON request bodies and query values, reporting failures as detail lists. BodyReader
 * looks up each field under its camelCase then snake_case name, converts it leniently, and records
 * every failure instead of stopping. finish() throws them all together. parse_login_request and
 * parse_run_request read every field before calling finish, so one 422 lists all problems.
 * parse_json_body guards size, emptiness and syntax before any field is read. The query helpers
 * instead throw at their first failure, with loc ["query", name].
 */
#include "app/api_requests.h"

#include <cmath>
#include <limits>

#include "core/limits.h"
#include "core/text.h"

namespace qv {
namespace {

Json error_entry(Json loc, const std::string& msg, const std::string& type) {
  return Json{{"loc", std::move(loc)}, {"msg", msg}, {"type", type}};
}

}  // namespace

BodyReader::BodyReader(const Json& body) : body_(body), is_object_(body.is_object()) {
  // A non-object body records one error at ["body"]; later required reads add no "missing" errors
  // and other reads return their fallbacks, so finish reports just that one.
  if (!is_object_)
    errors_.push_back(error_entry(Json::array({"body"}),
                                  "Input should be a valid dictionary or object to extract fields from",
                                  "model_attributes_type"));
}

// camelCase wins when both names are present; the snake name is skipped when null or equal to
// camel (e.g. "plan"); on a miss found_name is the camel name, which is what "missing" errors
// show.
const Json* BodyReader::find(const char* camel, const char* snake, std::string& found_name) const {
  if (!is_object_) return nullptr;
  if (auto it = body_.find(camel); it != body_.end()) {
    found_name = camel;
    return &*it;
  }
  if (snake && std::string(snake) != camel) {
    if (auto it = body_.find(snake); it != body_.end()) {
      found_name = snake;
      return &*it;
    }
  }
  found_name = camel;
  return nullptr;
}

void BodyReader::fail(const std::string& field, const std::string& msg, const std::string& type) {
  errors_.push_back(error_entry(Json::array({"body", field}), msg, type));
}

std::optional<std::string> BodyReader::as_text(const Json& v, const std::string& name) {
  if (v.is_string()) return v.get<std::string>();
  fail(name, "Input should be a valid string", "string_type");
  return std::nullopt;
}

std::optional<bool> BodyReader::as_bool(const Json& v, const std::string& name) {
  if (v.is_boolean()) return v.get<bool>();
  // Numbers count only as 0 or 1: 1.0 gives true, 2 gives bool_parsing.
  if (v.is_number_integer() || v.is_number_float()) {
    double d = v.get<double>();
    if (d == 0) return false;
    if (d == 1) return true;
    fail(name, "Input should be a valid boolean, unable to interpret input", "bool_parsing");
    return std::nullopt;
  }
  if (v.is_string()) {
    // Strings are trimmed and lower-cased first, so " Yes " gives true.
    std::string s = to_lower(trim(v.get<std::string>()));
    if (s == "true" || s == "1" || s == "yes" || s == "y" || s == "on" || s == "t") return true;
    if (s == "false" || s == "0" || s == "no" || s == "n" || s == "off" || s == "f") return false;
    fail(name, "Input should be a valid boolean, unable to interpret input", "bool_parsing");
    return std::nullopt;
  }
  fail(name, "Input should be a valid boolean", "bool_type");
  return std::nullopt;
}

std::optional<long long> BodyReader::as_int(const Json& v, const std::string& name) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A float is accepted only when whole and below 9e15 in magnitude, where doubles hold integers
    // exactly: 3.0 gives 3, 3.5 gives int_from_float.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9e15) return static_cast<long long>(d);
    fail(name, "Input should be a valid integer, got a number with a fractional part", "int_from_float");
    return std::nullopt;
  }
  if (v.is_string()) {
    std::string s = trim(v.get<std::string>());
    try {
      size_t pos = 0;
      long long n = std::stoll(s, &pos);
      // The pos check rejects trailing text: "12" gives 12, "12px" and "" fail; an out-of-range
      // value makes stoll throw, which also ends in int_parsing.
      if (pos == s.size() && !s.empty()) return n;
    } catch (...) {
    }
    fail(name, "Input should be a valid integer, unable to parse string as an integer", "int_parsing");
    return std::nullopt;
  }
  fail(name, "Input should be a valid integer", "int_type");
  return std::nullopt;
}

std::string BodyReader::required_text(const char* camel, const char* snake) {
  std::string name;
  const Json* v = find(camel, snake, name);
  // The constructor has already recorded the non-object error, so none is added here.
  if (!is_object_) return {};
  if (!v) {
    fail(name, "Field required", "missing");
    return {};
  }
  return as_text(*v, name).value_or("");
}

std::string BodyReader::text(const char* camel, const char* snake, const std::string& fallback) {
  std::string name;
  const Json* v = find(camel, snake, name);
  // Absent gives the fallback, but an explicit null is a wrong type here and records string_type.
  if (!v) return fallback;
  return as_text(*v, name).value_or(fallback);
}

std::optional<std::string> BodyReader::optional_text(const char* camel, const char* snake) {
  std::string name;
  const Json* v = find(camel, snake, name);
  // Here null counts the same as absent.
  if (!v || v->is_null()) return std::nullopt;
  return as_text(*v, name);
}

bool BodyReader::boolean(const char* camel, const char* snake, bool fallback) {
  std::string name;
  const Json* v = find(camel, snake, name);
  if (!v) return fallback;
  return as_bool(*v, name).value_or(fallback);
}

std::optional<bool> BodyReader::optional_boolean(const char* camel, const char* snake) {
  std::string name;
  const Json* v = find(camel, snake, name);
  if (!v || v->is_null()) return std::nullopt;
  return as_bool(*v, name);
}

int BodyReader::integer(const char* camel, const char* snake, int fallback, std::optional<int> min,
                        std::optional<int> max) {
  std::string name;
  const Json* v = find(camel, snake, name);
  if (!v) return fallback;
  auto n = as_int(*v, name);
  if (!n) return fallback;
  // The bounds are checked on the 64-bit value before the int range, so 100000000000 against max
  // 500 reports less_than_equal; every failure returns the fallback while finish still throws.
  if (min && *n < *min) {
    fail(name, "Input should be greater than or equal to " + std::to_string(*min), "greater_than_equal");
    return fallback;
  }
  if (max && *n > *max) {
    fail(name, "Input should be less than or equal to " + std::to_string(*max), "less_than_equal");
    return fallback;
  }
  if (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
    fail(name, "Input should be a valid integer", "int_type");
    return fallback;
  }
  return static_cast<int>(*n);
}

std::optional<int> BodyReader::optional_integer(const char* camel, const char* snake) {
  std::string name;
  const Json* v = find(camel, snake, name);
  if (!v || v->is_null()) return std::nullopt;
  auto n = as_int(*v, name);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

std::vector<std::string> BodyReader::required_text_list(const char* camel, const char* snake) {
  std::string name;
  const Json* v = find(camel, snake, name);
  if (!is_object_) return {};
  if (!v) {
    fail(name, "Field required", "missing");
    return {};
  }
  if (!v->is_array()) {
    fail(name, "Input should be a valid list", "list_type");
    return {};
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < v->size(); ++i) {
    const Json& item = (*v)[i];
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else {
      // Each non-string item gets its own error with its index, e.g. ["body", name, 2], while the
      // valid items are still collected.
      errors_.push_back(error_entry(Json::array({"body", name, i}), "Input should be a valid string", "string_type"));
    }
  }
  return out;
}

void BodyReader::finish() const {
  // All recorded failures are raised at once; with none, this does nothing and may be called
  // again.
  if (!errors_.empty()) throw ValidationFailed(errors_);
}

Json parse_json_body(const std::string& text) {
  // The size is checked before parsing, so an oversized body is never parsed.
  if (text.size() > limits::kJsonBodyMaxBytes)
    throw BodyTooLarge("Request body too large: this route accepts at most " +
                       std::to_string(limits::kJsonBodyMaxBytes) + " bytes");
  // A whitespace-only body counts as a missing body.
  if (trim(text).empty())
    throw ValidationFailed(Json::array({error_entry(Json::array({"body"}), "Field required", "missing")}));
  try {
    return parse_json(text);
  } catch (const JsonParseError& e) {
    // Only a nesting-depth failure shows the parser's message; other syntax errors get the plain
    // text.
    const std::string msg = e.too_deep ? "JSON decode error: " + std::string(e.what()) : "JSON decode error";
    throw ValidationFailed(Json::array({error_entry(Json::array({"body"}), msg, "json_invalid")}));
  }
}

bool parse_query_bool(const std::string& name, const std::string& value) {
  std::string s = to_lower(trim(value));
  // The same spellings as body booleans, but any other value throws at once.
  if (s == "true" || s == "1" || s == "yes" || s == "on" || s == "t" || s == "y") return true;
  if (s == "false" || s == "0" || s == "no" || s == "off" || s == "f" || s == "n") return false;
  throw ValidationFailed(Json::array({error_entry(Json::array({"query", name}),
                                                  "Input should be a valid boolean, unable to interpret input",
                                                  "bool_parsing")}));
}

long long parse_query_index(const std::string& name, const std::string& value) {
  std::string s = trim(value);
  long long n = -1;
  try {
    size_t pos = 0;
    n = std::stoll(s, &pos);
    // -2 marks trailing characters or a stoll failure; "" also ends in int_parsing, while a parsed
    // negative such as "-5" gives greater_than_equal.
    if (pos != s.size()) n = -2;
  } catch (...) {
    n = -2;
  }
  if (n == -2 || s.empty())
    throw ValidationFailed(Json::array({error_entry(Json::array({"query", name}),
                                                    "Input should be a valid integer, unable to parse string as an integer",
                                                    "int_parsing")}));
  if (n < 0)
    throw ValidationFailed(Json::array({error_entry(Json::array({"query", name}),
                                                    "Input should be greater than or equal to 0",
                                                    "greater_than_equal")}));
  return n;
}

LoginRequest parse_login_request(const Json& body) {
  BodyReader r(body);
  LoginRequest q;
  // Only the base URL is trimmed; username and password are kept exactly and have no snake_case
  // alias.
  q.base_url = trim(r.required_text("baseUrl", "base_url"));
  q.username = r.required_text("username", nullptr);
  q.password = r.required_text("password", nullptr);
  q.use_ssl = r.boolean("useSsl", "use_ssl", false);
  q.skip_verify = r.boolean("skipVerify", "skip_verify", false);
  // A login turns on scheduling and table creation unless the body says otherwise.
  q.enable_scheduling = r.boolean("enableScheduling", "enable_scheduling", true);
  q.create_tables = r.boolean("createTables", "create_tables", true);
  r.finish();
  return q;
}

RunRequest parse_run_request(const Json& body) {
  BodyReader r(body);
  RunRequest q;
  q.pipeline_id = r.required_text("pipelineId", "pipeline_id");
  q.source_schema = r.required_text("sourceSchema", "source_schema");
  q.target_schema = r.required_text("targetSchema", "target_schema");
  q.yaml_file_id = r.required_text("yamlFileId", "yaml_file_id");
  q.source_type = r.text("sourceType", "source_type", "");
  q.target_type = r.text("targetType", "target_type", "");
  q.skip_errors = r.boolean("skipErrors", "skip_errors", false);
  // Out of 1 to 500, an error is recorded and finish throws.
  q.chunk_size = r.integer("chunkSize", "chunk_size", 50, 1, 500);
  // Read only when either name is present, so an absent value stays nullopt and the program's
  // setting applies.
  if (body.is_object() && (body.contains("hubConcurrency") || body.contains("hub_concurrency")))
    q.hub_concurrency = r.integer("hubConcurrency", "hub_concurrency", limits::kHubConcurrencyDefault,
                                  limits::kHubConcurrencyMin, limits::kHubConcurrencyMax);
  // These stay nullopt when absent or null.
  q.enable_scheduling = r.optional_boolean("enableScheduling", "enable_scheduling");
  q.create_tables = r.optional_boolean("createTables", "create_tables");
  q.use_ssl = r.optional_boolean("useSsl", "use_ssl");
  q.skip_verify = r.optional_boolean("skipVerify", "skip_verify");
  q.auto_schemas = r.boolean("autoSchemas", "auto_schemas", true);
  q.run_anyway = r.boolean("runAnyway", "run_anyway", false);
  q.plan = r.boolean("plan", "plan", false);
  q.only_changes = r.boolean("onlyChanges", "only_changes", false);
  // Called last, so the errors of every field are reported together.
  r.finish();
  return q;
}

Json api_message(const std::optional<std::string>& message, bool success,
                 const std::optional<std::vector<std::string>>& logs) {
  // An absent message or logs value becomes JSON null rather than an empty value.
  return Json{{"success", success},
              {"message", message ? Json(*message) : Json(nullptr)},
              {"logs", logs ? Json(*logs) : Json(nullptr)}};
}

}  // namespace qv

