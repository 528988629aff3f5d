/*
 * Loads a YAML tables-list file and derives schema pairs and kind hints from it. read_yaml_file
 * does the reading: existence check, raw bytes, UTF-8 validation, byte-order-mark removal and
 * parsing. It reports any failure as a message with an empty map, and load_yaml_config prints
 * either that message or the masked document. The extract_* functions load through
 * load_for_extraction, apply the shared pair or kind rules, log what they found and turn any
 * exception into an empty result. first_schema_pair, all_schema_pairs and collect_schema_types
 * apply the same rules to an in-memory document without log lines.
 */
#include "config/config_loader.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/secrets.h"
#include "core/text.h"
#include "log/log.h"
#include "yaml/yaml.h"

namespace qv {

namespace {

// Python-style quoting of a text for log lines: 'name'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Backslash and single quote get a backslash, so it's becomes 'it\'s'.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  // For {"a", "b"} this gives ['a', 'b']; an empty list gives [].
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted(items[i]);
  return out + "]";
}

std::string pairs_text(const std::vector<SchemaPair>& pairs) {
  std::string out = "[";
  for (size_t i = 0; i < pairs.size(); ++i)
    out += (i ? ", (" : "(") + quoted(pairs[i].source) + ", " + quoted(pairs[i].target) + ")";
  return out + "]";
}

// An absent hint shows as None in log lines.
std::string hint_text(const std::optional<std::string>& hint) { return hint ? *hint : "None"; }

// Falsy in the sense of the document readers: null, false, 0, "", {} and [].
bool is_falsy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return !v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    // Every numeric kind is compared as a double, so 0, 0.0 and -0.0 are all falsy.
    case Json::value_t::number_float: return v.get<double>() == 0.0;
    case Json::value_t::string:
    case Json::value_t::object:
    case Json::value_t::array: return v.empty();
    default: return false;
  }
}

// Text of a scalar used as a name (schema, target schema, kind).
std::string scalar_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Booleans and numbers are accepted as names, so a schema key value of 42 becomes "42". Null,
  // maps and lists throw.
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_float()) return v.dump();
  throw Error("expected a text value, found " + to_json_text(v));
}

const Json& require_map(const Json& v, const std::string& what) {
  if (!v.is_object()) throw Error(what + " is not a map");
  return v;
}

SchemaPair pair_of(const std::string& source, const Json& section) {
  require_map(section, "the section of schema '" + source + "'");
  auto it = section.find("target");
  // A missing, null or empty-text target means the schema feeds a target of the same name. Any
  // other target must be a scalar, or scalar_text throws.
  if (it == section.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))
    return {source, source};
  return {source, scalar_text(*it)};
}

// Position of the first byte that is not valid UTF-8 and the reason, in the
// words of the usual decoder message; nullopt when the text is valid.
std::optional<std::string> utf8_problem(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    size_t len = 0;
    // lo and hi bound only the second byte of a sequence. They are narrowed for E0, ED, F0 and F4
    // so that overlong forms, surrogates and code points above U+10FFFF are rejected.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) { ++i; continue; }
    // C0 and C1 could only start overlong two-byte forms, and bytes from F5 up start no sequence.
    // These bytes, like a stray continuation byte, leave len at 0.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
    char byte_text[8];
    std::snprintf(byte_text, sizeof byte_text, "0x%02x", c);
    // Every message names the lead byte and its position, even when a later byte is the bad one.
    // For example, "a" followed by 0xC3 reports byte 0xc3 in position 1, unexpected end of data.
    if (len == 0)
      return "'utf-8' codec can't decode byte " + std::string(byte_text) + " in position " +
             std::to_string(i) + ": invalid start byte";
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= n)
        return "'utf-8' codec can't decode byte " + std::string(byte_text) + " in position " +
               std::to_string(i) + ": unexpected end of data";
      unsigned char b = p[i + k];
      unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (b < min || b > max)
        return "'utf-8' codec can't decode byte " + std::string(byte_text) + " in position " +
               std::to_string(i) + ": invalid continuation byte";
    }
    i += len;
  }
  return std::nullopt;
}

// The shared rules behind the first-pair operation. `path` non-null: write the
// log lines of the file-level operation.
std::optional<SchemaPair> first_pair_impl(const Json& doc, const std::string* path) {
  // A document that is not a map skips this branch and then fails require_map below.
  if (doc.is_object() && doc.contains("schemas")) {
    if (path) log_info("Found 'schemas' section in YAML file");
    const Json& schemas = doc["schemas"];
    // Null, an empty map or an empty list here means there is no pair; any other non-map value
    // throws.
    if (is_falsy(schemas)) {
      if (path) log_warning("Empty schemas section in YAML file: " + *path);
      return std::nullopt;
    }
    require_map(schemas, "the 'schemas' section");
    std::vector<std::string> keys;
    for (const auto& [k, v] : schemas.items()) keys.push_back(k);
    if (path) log_info("Found schemas: " + list_text(keys));
    // keys cannot be empty here, because an empty map was caught as falsy. The first section is
    // used even when it is not a schema section, as long as it is a map.
    return pair_of(keys.front(), schemas[keys.front()]);
  }
  if (path) log_info("No 'schemas' section found, treating top-level keys as source schemas");
  require_map(doc, "the document root");
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  if (path) log_info("Available top-level keys: " + list_text(keys));
  // Only values holding target or tables count, so plain settings keys at the top level are passed
  // over.
  for (const auto& [k, v] : doc.items()) {
    if (!is_schema_section(v)) continue;
    if (path) log_info("Using top-level key '" + k + "' as source schema");
    return pair_of(k, v);
  }
  if (path) log_warning("No valid schema configurations found in YAML file: " + *path);
  return std::nullopt;
}

std::vector<SchemaPair> all_pairs_impl(const Json& doc, const std::string* path) {
  require_map(doc, "the document root");
  std::vector<SchemaPair> pairs;
  auto schemas = doc.find("schemas");
  // Unlike first_pair_impl, a schemas value that is not a non-empty map is no error: the top level
  // is searched instead, with the schemas key itself excluded. Non-map entries inside a schemas
  // map are skipped silently.
  if (schemas != doc.end() && schemas->is_object() && !schemas->empty()) {
    if (path) log_info("Found 'schemas' section in YAML file");
    for (const auto& [k, v] : schemas->items())
      if (v.is_object()) pairs.push_back(pair_of(k, v));
  } else {
    if (path) log_info("No 'schemas' section found, treating top-level keys as source schemas");
    for (const auto& [k, v] : doc.items())
      if (k != "schemas" && is_schema_section(v)) pairs.push_back(pair_of(k, v));
  }
  return pairs;
}

// Loads the file for one of the extraction operations; nullopt (logged) when
// the path is missing or the document is empty.
std::optional<Json> load_for_extraction(const std::string& path, const char* purpose_suffix) {
  std::error_code ec;
  // The error_code overload keeps a filesystem failure from throwing; such a failure then reads as
  // a missing file.
  if (!std::filesystem::exists(path, ec)) {
    log_error("YAML file does not exist: " + path);
    return std::nullopt;
  }
  log_info("Loading YAML configuration from: " + path + purpose_suffix);
  Json doc = load_yaml_config(path);
  // load_yaml_config gives an empty map for a file it could not read or parse, and null for an
  // empty document. Both are caught here.
  if (is_falsy(doc)) {
    log_warning("YAML file is empty or could not be loaded: " + path);
    return std::nullopt;
  }
  return doc;
}

void log_extraction_error(const std::string& intro, const std::exception& e) {
  log_error(intro + e.what());
  log_error(std::string("Exception details: ") + e.what());
}

}  // namespace

bool is_schema_section(const Json& section) {
  return section.is_object() && (section.contains("target") || section.contains("tables"));
}

Json load_yaml_config(const std::string& file_path) {
  YamlFileRead read = read_yaml_file(file_path);
  if (read.problem) {
    print_line(*read.problem + ". Proceeding without it.");
    return Json::object();
  }
  print_loaded_config(read.document);
  return read.document;
}

void print_loaded_config(const Json& document) { print_line("Loaded YAML config: " + masked_json_pretty(document)); }

YamlFileRead read_yaml_file(const std::string& file_path) {
  YamlFileRead out;
  // Every failure path returns through refuse. It sets the problem, replaces the document with an
  // empty map and returns out.
  auto refuse = [&out](std::string problem) {
    out.problem = std::move(problem);
    out.document = Json::object();
    return out;
  };
  std::error_code ec;
  if (!std::filesystem::exists(file_path, ec)) return refuse("YAML file not found at " + file_path);
  std::string text;
  {
    std::ifstream in(file_path, std::ios::binary);
    std::ostringstream buffer;
    if (in) buffer << in.rdbuf();
    // A directory path is refused even if the stream opened. A failed open or read gives the same
    // message.
    if (!in || in.bad() || std::filesystem::is_directory(file_path, ec))
      return refuse("Error reading YAML file: cannot read " + file_path);
    text = std::move(buffer).str();  // takes the buffer instead of copying it
  }
  // Validation runs before the byte-order mark is removed. The mark is itself valid UTF-8, so it
  // passes.
  if (auto problem = utf8_problem(text)) return refuse("Error decoding YAML file as UTF-8: " + *problem);
  // Drops a leading UTF-8 byte-order mark so that it never reaches the parser.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  try {
    out.document = yaml_load(text);
  } catch (const ParseError& e) {
    std::string where;
    if (e.line > 0)
      where = " (line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + ")";
    return refuse("Error parsing YAML file: " + std::string(e.what()) + where);
  } catch (const std::exception& e) {
    return refuse("Error parsing YAML file: " + std::string(e.what()));
  }
  return out;
}

std::optional<SchemaPair> extract_schemas_from_yaml(const std::string& yaml_file_path) {
  try {
    auto doc = load_for_extraction(yaml_file_path, "");
    if (!doc) return std::nullopt;
    auto pair = first_pair_impl(*doc, &yaml_file_path);
    if (pair)
      log_info("Extracted schemas from YAML - Source: " + pair->source +
               ", Target: " + pair->target);
    return pair;
  } catch (const std::exception& e) {
    log_extraction_error("Error extracting schemas from YAML file " + yaml_file_path + ": ", e);
    return std::nullopt;
  }
}

std::vector<SchemaPair> extract_all_schemas_from_yaml(const std::string& yaml_file_path) {
  try {
    auto doc = load_for_extraction(yaml_file_path, "");
    if (!doc) return {};
    auto pairs = all_pairs_impl(*doc, &yaml_file_path);
    log_info("Extracted " + std::to_string(pairs.size()) + " schema pair(s) from YAML: " +
             pairs_text(pairs));
    return pairs;
  } catch (const std::exception& e) {
    log_extraction_error("Error extracting schemas from YAML file " + yaml_file_path + ": ", e);
    return {};
  }
}

SchemaTypeHints extract_schema_types_from_yaml(const std::string& yaml_file_path) {
  try {
    auto doc = load_for_extraction(yaml_file_path, " for type extraction");
    if (!doc) return {};
    SchemaTypeValues values = collect_schema_types(*doc);
    // A document with no sourceType or targetType anywhere logs this line and returns both hints
    // absent.
    if (values.source_types.empty() && values.target_types.empty()) {
      log_info("No schema type hints (sourceType/targetType) found in YAML.");
      return {};
    }
    // More than one distinct normalised value on a side gets a warning, and schema_type_hints then
    // leaves that side absent. Values such as sql and RDBMS both normalise to SQL and count once.
    auto warn_multiple = [](const char* side, const std::set<std::string>& set) {
      if (set.size() > 1)
        log_warning(std::string("Multiple ") + side + " values found in YAML: " +
                    list_text(std::vector<std::string>(set.begin(), set.end())));
    };
    warn_multiple("sourceType", values.source_types);
    warn_multiple("targetType", values.target_types);
    SchemaTypeHints hints = schema_type_hints(values);
    log_info("Extracted schema type hints from YAML: sourceType=" + hint_text(hints.source_type) +
             ", targetType=" + hint_text(hints.target_type));
    return hints;
  } catch (const std::exception& e) {
    log_extraction_error("Error extracting schema types from YAML file " + yaml_file_path + ": ", e);
    return {};
  }
}

std::optional<SchemaPair> first_schema_pair(const Json& document) {
  return first_pair_impl(document, nullptr);
}

std::vector<SchemaPair> all_schema_pairs(const Json& document) {
  return all_pairs_impl(document, nullptr);
}

std::optional<std::string> normalize_schema_type(const Json& value) {
  // Null counts as absent. A map or list makes scalar_text throw, which the extract functions
  // catch.
  if (value.is_null()) return std::nullopt;
  std::string text = trim(scalar_text(value));
  if (text.empty()) return std::nullopt;
  std::string upper = to_upper(text);
  // Matching uses the upper-cased text, but other kinds keep their own case: " nosql " gives
  // NoSQL, while " Graph " gives Graph.
  if (upper == "SQL" || upper == "RDBMS") return std::string("SQL");
  if (upper == "NOSQL") return std::string("NoSQL");
  return text;
}

SchemaTypeValues collect_schema_types(const Json& document) {
  require_map(document, "the document root");
  SchemaTypeValues values;
  auto add = [&values](const std::string& name, const Json& section) {
    for (const char* key : {"sourceType", "targetType"}) {
      auto it = section.find(key);
      if (it == section.end()) continue;
      log_debug("Schema " + name + ": raw " + key + "=" + masked_json_text(*it));
      auto normalized = normalize_schema_type(*it);
      log_debug("Schema " + name + ": normalised " + key + "=" + hint_text(normalized));
      // A value that normalises to nothing is skipped. Otherwise the key's first letter, s or t,
      // decides which set the value joins.
      if (!normalized) continue;
      (key[0] == 's' ? values.source_types : values.target_types).insert(*normalized);
    }
  };
  auto schemas = document.find("schemas");
  // A falsy schemas value (null or empty) falls back to the top level. There, groups and schemas
  // are skipped, as is anything that is not a schema section. A truthy schemas value that is not a
  // map throws.
  if (schemas != document.end() && !is_falsy(*schemas)) {
    require_map(*schemas, "the 'schemas' section");
    // Inside a schemas map, every map-valued section is read, whether or not it holds target or
    // tables.
    for (const auto& [k, v] : schemas->items())
      if (v.is_object()) add(k, v);
  } else {
    for (const auto& [k, v] : document.items())
      if (k != "groups" && k != "schemas" && is_schema_section(v)) add(k, v);
  }
  return values;
}

SchemaTypeHints schema_type_hints(const SchemaTypeValues& values) {
  SchemaTypeHints hints;
  // A side with zero or several values stays absent.
  if (values.source_types.size() == 1) hints.source_type = *values.source_types.begin();
  if (values.target_types.size() == 1) hints.target_type = *values.target_types.begin();
  return hints;
}

}  // namespace qv
