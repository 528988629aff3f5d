/*
 * Turns seed JSON into the in-memory Database of schemas, tables and typed columns, and turns
 * tables and columns back into discovery records. parse_database walks each schema's listed tables
 * first and then appends tables built by generate_tables. Every column, whether given as an object
 * or as a text like "id INTEGER PK", passes through parse_column_text's regex. That regex routes a
 * type's arguments into length, datetime_precision or precision and scale, depending on the kind
 * of type. Table ids come from a 32-bit Java-style string hash over the code points of
 * "schema.table".
 */
#include "sandbox/database.h"

#include <fmt/format.h>

#include <regex>

#include "core/errors.h"
#include "core/text.h"

namespace qv::sandbox {
namespace {

// Substring test on the lower-cased name, so VARCHAR2, NVARCHAR and LONGTEXT all count; a match
// means a single type argument is a length.
bool is_character_type(const std::string& type) {
  std::string t = to_lower(type);
  for (const char* word : {"char", "text", "string", "clob", "binary", "graphic", "blob", "raw"})
    if (t.find(word) != std::string::npos) return true;
  return false;
}

// "time" counts only at the start (TIME, TIME WITH TIME ZONE), while "timestamp" and "datetime"
// count anywhere; DATE is not a time type here, so DATE(3) would set precision.
bool is_time_type(const std::string& type) {
  std::string t = to_lower(type);
  return t.find("timestamp") != std::string::npos || t.find("time") == 0 ||
         t.find("datetime") != std::string::npos;
}

// Absent and null both give nullopt; a present value is converted to long by the Json library.
std::optional<long> optional_long(const Json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  return j[key].get<long>();
}

std::optional<std::string> optional_text(const Json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  // A non-string value keeps its JSON text: a default of 0 becomes "0" and true becomes "true".
  return j[key].is_string() ? j[key].get<std::string>() : j[key].dump();
}

// Applies "(a)" or "(a,b)" of a type written like VARCHAR(30) or NUMERIC(12,2).
void apply_type_arguments(Column& c, std::optional<long> a, std::optional<long> b) {
  // Without a first argument nothing is set, so a plain INTEGER leaves all four optionals empty.
  if (!a) return;
  if (is_character_type(c.type)) {
    c.length = a;
  } else if (is_time_type(c.type)) {
    c.datetime_precision = a;
  } else {
    // NUMERIC(12,2) gives precision 12 and scale 2, while NUMERIC(12) gives scale 0. A second
    // argument on a character or time type is dropped.
    c.precision = a;
    c.scale = b.value_or(0);
  }
}

Column parse_column_text(const std::string& text) {
  // The groups are: the name (any non-space run); the type (words that may contain spaces, matched
  // lazily so trailing flags are not swallowed); an optional "(a)" or "(a,b)"; then any run of PK,
  // NOT NULL and IDENTITY in any case. For example, "id INTEGER PK" yields type INTEGER and flags
  // " PK".
  static const std::regex form(
      R"(^\s*(\S+)\s+([A-Za-z_][A-Za-z0-9_ ]*?)\s*(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?((?:\s+(?:PK|NOT NULL|IDENTITY))*)\s*$)",
      std::regex::icase);
  std::smatch m;
  if (!std::regex_match(text, m, form)) throw Error("Unreadable sandbox column: " + text);
  Column c;
  c.name = m[1];
  c.type = m[2];
  std::optional<long> a, b;
  if (m[3].matched) a = std::stol(m[3]);
  if (m[4].matched) b = std::stol(m[4]);
  apply_type_arguments(c, a, b);
  std::string flags = to_upper(m[5].str());
  c.pk = flags.find("PK") != std::string::npos;
  // A primary key is never nullable, even without NOT NULL; pk was just set to a boolean, so
  // get<bool> holds.
  c.nullable = flags.find("NOT NULL") == std::string::npos && !c.pk.get<bool>();
  c.identity = flags.find("IDENTITY") != std::string::npos;
  return c;
}

std::vector<Table> generate_tables(const Json& rule) {
  int tables = rule.value("tables", 100);
  int columns = std::max(1, rule.value("columns", 10));
  std::string prefix = rule.value("tablePrefix", std::string("table_"));
  Json types = rule.value("types", Json::array({"VARCHAR(100)", "INTEGER", "NUMERIC(12,2)",
                                                 "TIMESTAMP", "DATE", "CHAR(10)", "BIGINT"}));
  std::vector<Table> out;
  out.reserve(static_cast<size_t>(tables));
  for (int t = 1; t <= tables; ++t) {
    Table table;
    // With prefix "bench_" and t = 7 this gives "bench_0007"; past 9999 the number simply grows
    // wider.
    table.name = fmt::format("{}{:04d}", prefix, t);
    table.columns.reserve(static_cast<size_t>(columns));
    // Each generated table starts with a non-null integer key "id", so a rule with columns = 1
    // yields only that column.
    table.columns.push_back(parse_column_text("id INTEGER PK"));
    for (int c = 1; c < columns; ++c) {
      // Types cycle through the list: with the seven defaults, col_01 is VARCHAR(100), col_07 is
      // BIGINT and col_08 is VARCHAR(100) again. Each entry must be readable by parse_column_text,
      // or parsing throws.
      std::string type = types[static_cast<size_t>(c - 1) % types.size()].get<std::string>();
      table.columns.push_back(parse_column_text(fmt::format("col_{:02d} {}", c, type)));
    }
    out.push_back(std::move(table));
  }
  return out;
}

// UTF-8 to code points; invalid bytes count as themselves.
std::vector<uint32_t> code_points(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte decides the sequence length: 0xC0 and up takes one continuation byte, 0xE0 and
    // up two, 0xF0 and up three.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // ASCII bytes, stray continuation bytes and a sequence cut off by the end of the text are each
    // emitted as the byte's own value.
    if (extra == 0 || i + static_cast<size_t>(extra) >= s.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    // 0x3F >> extra keeps the lead byte's payload bits: 5 for two-byte, 4 for three-byte and 3 for
    // four-byte sequences. "é" (C3 A9) gives (0x03 << 6) | 0x29 = 0xE9. Continuation bytes are not
    // checked.
    uint32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

}  // namespace

// Linear search where the first match wins; the pointer refers into tables, so adding a table can
// leave it dangling.
const Table* Schema::find_table(const std::string& table_name) const {
  for (const auto& t : tables)
    if (t.name == table_name) return &t;
  return nullptr;
}

const Schema* Database::find_schema(const std::string& schema_name) const {
  for (const auto& s : schemas)
    if (s.name == schema_name) return &s;
  return nullptr;
}

// Appending may reallocate schemas, so a reference from an earlier call must not be kept across a
// call that creates a schema.
Schema& Database::schema_for_update(const std::string& schema_name) {
  for (auto& s : schemas)
    if (s.name == schema_name) return s;
  schemas.push_back(Schema{schema_name, {}});
  return schemas.back();
}

Column parse_column(const Json& seed) {
  if (seed.is_string()) return parse_column_text(seed.get<std::string>());
  if (!seed.is_object() || !seed.contains("name") || !seed.contains("type"))
    throw Error("Sandbox column needs a name and a type: " + to_json_text(seed));
  Column c;
  c.name = seed["name"].get<std::string>();
  // The type may carry its arguments, e.g. "VARCHAR2(40)"; a type of another
  // form (such as "list<text>") is taken as written.
  std::string type = seed["type"].get<std::string>();
  // The "x " prefix supplies a dummy name so the text form's regex can split "VARCHAR2(40)" into
  // type VARCHAR2 and length 40. A type it cannot read, like "list<text>", throws and is kept
  // whole, and flags written inside the type text are ignored.
  try {
    Column typed = parse_column_text("x " + type);
    c.type = typed.type;
    c.length = typed.length;
    c.precision = typed.precision;
    c.scale = typed.scale;
    c.datetime_precision = typed.datetime_precision;
  } catch (const Error&) {
    c.type = type;
  }
  // Explicit members override arguments taken from the type, so {"type": "VARCHAR(40)", "length":
  // 80} ends with length 80.
  if (auto v = optional_long(seed, "length")) c.length = v;
  if (auto v = optional_long(seed, "precision")) c.precision = v;
  if (auto v = optional_long(seed, "scale")) c.scale = v;
  c.pk = seed.value("pk", Json(false));
  // pk counts as a key when it is true or a string equal to "Y" in any case. nullable defaults to
  // the opposite of that, but an explicit "nullable" member wins.
  bool pk = c.pk.is_boolean() ? c.pk.get<bool>()
                              : (c.pk.is_string() && to_upper(c.pk.get<std::string>()) == "Y");
  c.nullable = seed.value("nullable", !pk);
  c.identity = seed.value("identity", false);
  c.char_set = optional_text(seed, "charSet");
  c.default_value = optional_text(seed, "default");
  return c;
}

Database parse_database(const Json& seed) {
  Database db;
  // Schemas with the same name stay separate entries, and find_schema returns the first of them.
  for (const auto& s : seed.value("schemas", Json::array())) {
    Schema schema;
    schema.name = s.at("name").get<std::string>();
    for (const auto& t : s.value("tables", Json::array())) {
      Table table;
      table.name = t.at("name").get<std::string>();
      for (const auto& c : t.value("columns", Json::array())) table.columns.push_back(parse_column(c));
      schema.tables.push_back(std::move(table));
    }
    // Generated tables come after the listed ones, and their names are not checked against them.
    if (s.contains("generate")) {
      auto generated = generate_tables(s["generate"]);
      for (auto& t : generated) schema.tables.push_back(std::move(t));
    }
    db.schemas.push_back(std::move(schema));
  }
  return db;
}

int32_t java_string_hash(const std::string& text) {
  uint32_t h = 0;
  // Unsigned arithmetic wraps modulo 2^32 before the final cast; "ab" gives 31 * 97 + 98 = 3105.
  // Each code point is one step, even above 0xFFFF.
  for (uint32_t cp : code_points(text)) h = 31u * h + cp;
  return static_cast<int32_t>(h);
}

int32_t table_id(const std::string& schema, const std::string& table) {
  return java_string_hash(schema + "." + table);
}

Json table_record(const std::string& schema, const Table& table) {
  return {{"id", table_id(schema, table.name)}, {"name", table.name}, {"tableName", table.name},
          {"schema", schema}};
}

Json column_record(const Column& c, int position) {
  // opt maps an empty optional to JSON null and a set one to its value.
  auto opt = [](const auto& v) -> Json { return v ? Json(*v) : Json(nullptr); };
  // isPK below carries pk as given, while isPrimaryKey carries this boolean reading of it.
  bool pk = c.pk.is_boolean() ? c.pk.get<bool>()
                              : (c.pk.is_string() && to_upper(c.pk.get<std::string>()) == "Y");
  bool numeric = c.precision.has_value();
  // charOctetLength allows four bytes per character, so length 40 gives 160; numPrecRadix is 10
  // only when precision is set.
  Json r = {
      {"id", position},
      {"name", c.name},
      {"position", position},
      {"ordinalPosition", position},
      {"dataType", c.type},
      {"type", c.type},
      {"isPK", c.pk},
      {"isPrimaryKey", pk},
      {"isIdentity", c.identity},
      {"isNullable", c.nullable},
      {"charMaxLength", opt(c.length)},
      {"dataLength", opt(c.length)},
      {"charOctetLength", c.length ? Json(*c.length * 4) : Json(nullptr)},
      {"charSet", opt(c.char_set)},
      {"collation", nullptr},
      {"numPrec", opt(c.precision)},
      {"numericPrecision", opt(c.precision)},
      {"numPrecRadix", numeric ? Json(10) : Json(nullptr)},
      {"numScale", opt(c.scale)},
      {"numericScale", opt(c.scale)},
      {"datetimePrec", opt(c.datetime_precision)},
      {"udtCategory", nullptr},
      {"udtName", to_lower(c.type)},
  };
  // "default" is present only when set, rather than appearing as null.
  if (c.default_value) r["default"] = *c.default_value;
  return r;
}

}  // namespace qv::sandbox
