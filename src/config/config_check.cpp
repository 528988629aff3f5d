#include "config/config_check.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/text.h"

namespace qv {

namespace {

using Keys = std::vector<std::string>;

const Keys kRootKeys = {"schemas", "groups", "exportMetadata", "globalNotifications"};
const Keys kGroupKeys = {"description", "color", "id"};
const Keys kSectionKeys = {"target",  "sourceType", "targetType",     "customProperties",
                           "tables",  "schedules",  "group_schedules", "custom"};
const Keys kTablesKeys = {"whitelist", "blacklist", "custom"};
const Keys kEntryKeys = {"sourceTableName", "name",          "entityName",     "groupId",
                         "chainId",         "keys",          "columns",        "targetOnlyColumns",
                         "unlockedSchema",  "filter",        "snapshotDeleteFilter",
                         "whereClause",     "documentKey",   "snapshotWriteMethod",
                         "customProperties", "schedules"};
const Keys kCustomPropertiesKeys = {"source", "target"};
const Keys kSourcePropertyKeys = {"partitions", "maxItemsCountPerIteration",
                                  "maxTransactionMessageKbSize", "pollingIntervalMilliseconds"};
const Keys kTargetPropertyKeys = {"udf",
                                  "allowedOperations",
                                  "skipDeletion",
                                  "snapshotWritingConcurrency",
                                  "useBulkOperationsDuringCDC",
                                  "useBulkOperationsWhileSnapshot",
                                  "ttlValue",
                                  "preSnapshotCommand",
                                  "postSnapshotCommand",
                                  "targetOnlyColumns"};
const Keys kColumnKeys = {"source",     "target",       "name",          "sourceName",
                          "type",       "targetDataType", "charSet",     "expression",
                          "dataLength", "numericPrecision", "numericScale", "isNullable",
                          "isPK",       "id",           "ordinalPosition"};
const Keys kFilterKeys = {"clauses"};
const Keys kClauseKeys = {"column", "operation", "value", "type"};
const Keys kDocumentKeyKeys = {"keys", "prefix", "suffix", "separator"};
const Keys kScheduleKeys = {"task_type", "name",          "description",          "cron_expression",
                            "schedule",  "with_snapshot", "enabled",              "snapshot_write_method",
                            "group_ids", "groups",        "group_id"};
const Keys kPartitionKeys = {"column", "name", "maxPartitionsNumber", "maxPartitions"};
const Keys kUdfKeys = {"name", "type"};
const Keys kTargetOnlyColumnKeys = {"name",     "dataType",   "type",
                                    "dataLength", "numPrec",  "numScale",
                                    "isNullable", "numericPrecision", "numericScale"};

enum class Expect { Text, Bool, Int, Map, List };

const char* expect_text(Expect e) {
  switch (e) {
    case Expect::Text: return "text";
    case Expect::Bool: return "true or false";
    case Expect::Int: return "a whole number";
    case Expect::Map: return "a map";
    case Expect::List: return "a list";
  }
  return "";
}

std::string kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "a map";
    case Json::value_t::array: return "a list";
    case Json::value_t::string: return "text";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a whole number";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::null: return "null";
    default: return "a value";
  }
}

bool matches(const Json& v, Expect e) {
  switch (e) {
    case Expect::Text: return v.is_string();
    case Expect::Bool: return v.is_boolean();
    case Expect::Int: return v.is_number_integer() || v.is_number_unsigned();
    case Expect::Map: return v.is_object();
    case Expect::List: return v.is_array();
  }
  return false;
}

std::string child(const std::string& ptr, std::string_view key) {
  std::string out = ptr;
  out += '/';
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::string child(const std::string& ptr, size_t index) { return ptr + "/" + std::to_string(index); }

bool contains(const Keys& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string with_suggestion(std::string message, const std::string& suggestion) {
  if (!suggestion.empty()) message += "; did you mean '" + suggestion + "'?";
  return message;
}

bool has_value(const Json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty());
}

size_t edit_distance(const std::string& a, const std::string& b) {
  // Optimal string alignment distance (adjacent transpositions count once).
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

class Checker {
 public:
  Checker(const YamlDocument& doc, const std::string& file) : doc_(doc), file_(file) {}

  std::vector<Finding> run() {
    check_root(doc_.data);
    check_references();
    std::stable_sort(findings_.begin(), findings_.end(), [](const Finding& a, const Finding& b) {
      return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return std::move(findings_);
  }

 private:
  const YamlDocument& doc_;
  std::string file_;
  std::vector<Finding> findings_;
  std::set<std::string> group_names_;
  std::vector<std::pair<std::string, std::string>> group_refs_;  // (group, pointer)
  std::unordered_map<std::string, std::vector<std::string>> chains_;
  std::vector<std::string> chain_order_;

  // --- reporting -------------------------------------------------------

  YamlMark mark_of(std::string ptr, bool at_key) const {
    while (true) {
      const auto& first = at_key ? doc_.key_marks : doc_.marks;
      const auto& second = at_key ? doc_.marks : doc_.key_marks;
      if (auto it = first.find(ptr); it != first.end()) return it->second;
      if (auto it = second.find(ptr); it != second.end()) return it->second;
      if (ptr.empty()) return {1, 1};
      ptr.erase(ptr.rfind('/'));
    }
  }

  void report(Severity severity, const std::string& ptr, bool at_key, std::string message) {
    YamlMark mark = mark_of(ptr, at_key);
    findings_.push_back({file_, mark.line, mark.column, severity, std::move(message)});
  }
  void error(const std::string& ptr, std::string m, bool at_key = false) {
    report(Severity::Error, ptr, at_key, std::move(m));
  }
  void warning(const std::string& ptr, std::string m, bool at_key = false) {
    report(Severity::Warning, ptr, at_key, std::move(m));
  }

  // Reports a wrong type; null only gets a warning (it is read as absent).
  bool expect(const Json& v, const std::string& ptr, const std::string& name, Expect e) {
    if (matches(v, e)) return true;
    if (v.is_null()) {
      warning(ptr, "'" + name + "' has no value and is read as absent");
      return false;
    }
    error(ptr, "'" + name + "' must be " + expect_text(e) + ", not " + kind_of(v));
    return false;
  }

  void check_keys(const Json& map, const std::string& ptr, const Keys& known,
                  const std::string& place) {
    for (const auto& [key, value] : map.items()) {
      if (contains(known, key)) continue;
      error(child(ptr, key),
            with_suggestion("unknown key '" + key + "' in " + place, suggest_key(key, known)),
            true);
    }
  }

  // Checks the listed members of `map` that are present.
  void expect_members(const Json& map, const std::string& ptr,
                      std::initializer_list<std::pair<const char*, Expect>> members) {
    for (const auto& [name, e] : members) {
      auto it = map.find(name);
      if (it != map.end()) expect(*it, child(ptr, name), name, e);
    }
  }

  // --- document ----------------------------------------------------------

  void check_root(const Json& root) {
    if (root.is_null()) {
      error("", "the document is empty: no schema section is read from it");
      return;
    }
    if (!root.is_object()) {
      error("", "the document must be a map of schema sections, not " + kind_of(root));
      return;
    }
    if (auto g = root.find("groups"); g != root.end()) check_groups(*g, "/groups");
    if (auto m = root.find("exportMetadata"); m != root.end())
      expect(*m, "/exportMetadata", "exportMetadata", Expect::Map);

    if (root.contains("schemas")) {
      for (const auto& [key, value] : root.items()) {
        if (contains(kRootKeys, key)) continue;
        error(child("", key),
              with_suggestion("unknown root key '" + key +
                                  "': with a 'schemas' section, schema sections belong under it",
                              suggest_key(key, kRootKeys)),
              true);
      }
      const Json& schemas = root["schemas"];
      if (schemas.is_null() || (schemas.is_object() && schemas.empty())) {
        error("/schemas", "'schemas' is empty: no schema section is read from the document");
        return;
      }
      if (!expect(schemas, "/schemas", "schemas", Expect::Map)) return;
      for (const auto& [name, section] : schemas.items()) {
        std::string ptr = child("/schemas", name);
        if (section.is_null()) {
          warning(ptr, "schema section '" + name + "' is empty");
        } else if (!section.is_object()) {
          error(ptr, "schema section '" + name + "' must be a map, not " + kind_of(section));
        } else {
          check_section(section, ptr, name);
        }
      }
      return;
    }

    bool any_section = false;
    for (const auto& [key, value] : root.items()) {
      if (contains(kRootKeys, key)) continue;
      std::string ptr = child("", key);
      for (const auto& reserved : kRootKeys)
        if (equals_ci(key, reserved))
          warning(ptr, "root key '" + key + "' is read as a schema name; did you mean '" +
                           reserved + "'?", true);
      if (!value.is_object()) {
        warning(ptr, "root key '" + key + "' is ignored: a schema section must be a map, not " +
                         kind_of(value), true);
        continue;
      }
      if (value.contains("target") || value.contains("tables")) {
        any_section = true;
      } else {
        warning(ptr, "section '" + key + "' has neither 'target' nor 'tables', so it is not "
                     "found when the schemas are read from the document", true);
      }
      check_section(value, ptr, key);
    }
    if (!any_section)
      error("", "no schema section found: the document needs 'schemas' or a root key whose map "
                "holds 'target' or 'tables'");
  }

  void check_groups(const Json& groups, const std::string& ptr) {
    if (!expect(groups, ptr, "groups", Expect::Map)) return;
    for (const auto& [name, settings] : groups.items()) {
      group_names_.insert(name);
      std::string gptr = child(ptr, name);
      if (settings.is_null()) continue;
      if (!settings.is_object()) {
        error(gptr, "group '" + name + "' must be a map of settings, not " + kind_of(settings));
        continue;
      }
      check_keys(settings, gptr, kGroupKeys, "group '" + name + "'");
      expect_members(settings, gptr, {{"description", Expect::Text}, {"color", Expect::Text}});
    }
  }

  void check_section(const Json& section, const std::string& ptr, const std::string& name) {
    check_keys(section, ptr, kSectionKeys, "schema section '" + name + "'");
    expect_members(section, ptr,
                   {{"target", Expect::Text}, {"sourceType", Expect::Text}, {"targetType", Expect::Text}});
    const Json* schema_target_props = nullptr;
    if (auto cp = section.find("customProperties"); cp != section.end()) {
      check_custom_properties(*cp, child(ptr, "customProperties"));
      if (cp->is_object() && cp->contains("target") && (*cp)["target"].is_object())
        schema_target_props = &(*cp)["target"];
    }
    bool tables_hold_custom = false;
    if (auto t = section.find("tables"); t != section.end()) {
      tables_hold_custom = t->is_object() && t->contains("custom");
      check_tables(*t, child(ptr, "tables"), schema_target_props);
    }
    if (auto c = section.find("custom"); c != section.end() && !tables_hold_custom) {
      std::string cptr = child(ptr, "custom");
      warning(cptr, "'custom' directly in a schema section is read only for groups and chains; "
                    "table settings belong under 'tables'", true);
      if (c->is_object())
        for (const auto& [key, entry] : c->items()) record_references(entry, child(cptr, key));
    }
    if (auto s = section.find("schedules"); s != section.end())
      check_schedule_list(*s, child(ptr, "schedules"), "schedules");
    if (auto gs = section.find("group_schedules"); gs != section.end()) {
      std::string gptr = child(ptr, "group_schedules");
      if (gs->is_object()) {
        for (const auto& [group, block] : gs->items()) {
          std::string bptr = child(gptr, group);
          if (!block.is_array()) {
            error(bptr, "group schedule block '" + group +
                            "' must be a list of schedule objects; it is skipped");
            continue;
          }
          check_schedule_list(block, bptr, group);
        }
      } else if (gs->is_array()) {
        check_schedule_list(*gs, gptr, "group_schedules", true);
      } else {
        expect(*gs, gptr, "group_schedules", Expect::Map);
      }
    }
  }

  void check_tables(const Json& tables, const std::string& ptr, const Json* schema_target_props) {
    if (!expect(tables, ptr, "tables", Expect::Map)) return;
    check_keys(tables, ptr, kTablesKeys, "tables");
    for (const char* list_name : {"whitelist", "blacklist"}) {
      auto it = tables.find(list_name);
      if (it == tables.end()) continue;
      std::string lptr = child(ptr, list_name);
      if (!expect(*it, lptr, list_name, Expect::List)) continue;
      for (size_t i = 0; i < it->size(); ++i)
        if (!(*it)[i].is_string())
          error(child(lptr, i), std::string(list_name) + " entries must be table names as text, not " +
                                    kind_of((*it)[i]));
    }
    // Names of the two lists, for the cross checks below.
    auto names_of = [&](const char* list_name) {
      std::unordered_map<std::string, size_t> names;
      auto it = tables.find(list_name);
      if (it != tables.end() && it->is_array())
        for (size_t i = 0; i < it->size(); ++i)
          if ((*it)[i].is_string()) names.emplace((*it)[i].get<std::string>(), i);
      return names;
    };
    const auto whitelist = names_of("whitelist");
    const auto blacklist = names_of("blacklist");
    for (const auto& [name, index] : whitelist)
      if (blacklist.count(name))
        warning(child(child(ptr, "whitelist"), index),
                "table '" + name + "' is in both whitelist and blacklist; it is excluded");

    auto custom = tables.find("custom");
    if (custom == tables.end() || custom->is_null()) return;
    std::string cptr = child(ptr, "custom");
    if (!expect(*custom, cptr, "custom", Expect::Map)) return;
    for (const auto& [key, entry] : custom->items()) {
      std::string eptr = child(cptr, key);
      if (entry.is_null()) continue;
      if (!entry.is_object()) {
        error(eptr, "table entry '" + key + "' must be a map, not " + kind_of(entry) +
                        "; it is skipped");
        continue;
      }
      record_references(entry, eptr);
      check_entry(entry, eptr, key, schema_target_props);
      if (!whitelist.empty() && !whitelisted(whitelist, key, entry))
        warning(eptr, "table entry '" + key + "' configures a table that the whitelist leaves out",
                true);
    }
  }

  // Whether the whitelist admits the table an entry configures: its
  // sourceTableName or key, as written or after the last ".".
  static bool whitelisted(const std::unordered_map<std::string, size_t>& whitelist,
                          const std::string& key, const Json& entry) {
    std::vector<std::string> names = {key};
    if (auto s = entry.find("sourceTableName"); s != entry.end() && s->is_string())
      names.push_back(s->get<std::string>());
    for (const auto& name : names) {
      if (whitelist.count(name)) return true;
      auto dot = name.rfind('.');
      if (dot != std::string::npos && whitelist.count(name.substr(dot + 1))) return true;
    }
    return false;
  }

  void record_references(const Json& entry, const std::string& ptr) {
    if (!entry.is_object()) return;
    if (auto g = entry.find("groupId"); g != entry.end() && g->is_string()) {
      std::string group = trim(g->get<std::string>());
      if (!group.empty() && group != "_default") group_refs_.emplace_back(group, child(ptr, "groupId"));
    }
    if (auto c = entry.find("chainId"); c != entry.end() && c->is_string() &&
                                        !c->get_ref<const std::string&>().empty()) {
      auto& members = chains_[c->get<std::string>()];
      if (members.empty()) chain_order_.push_back(c->get<std::string>());
      members.push_back(child(ptr, "chainId"));
    }
  }

  void check_entry(const Json& entry, const std::string& ptr, const std::string& key,
                   const Json* schema_target_props) {
    check_keys(entry, ptr, kEntryKeys, "table entry '" + key + "'");
    expect_members(entry, ptr,
                   {{"sourceTableName", Expect::Text}, {"name", Expect::Text}, {"entityName", Expect::Text},
                    {"groupId", Expect::Text}, {"chainId", Expect::Text}, {"whereClause", Expect::Text},
                    {"unlockedSchema", Expect::Bool}});
    if (auto m = entry.find("snapshotWriteMethod"); m != entry.end()) {
      std::string mptr = child(ptr, "snapshotWriteMethod");
      if (expect(*m, mptr, "snapshotWriteMethod", Expect::Text)) {
        std::string method = to_upper(trim(m->get<std::string>()));
        if (method != "UPSERT" && method != "INSERT")
          error(mptr, "snapshotWriteMethod must be UPSERT or INSERT, not '" + m->get<std::string>() + "'");
      }
    }
    if (auto k = entry.find("keys"); k != entry.end()) check_keys_list(*k, child(ptr, "keys"));
    if (auto c = entry.find("columns"); c != entry.end()) check_columns(*c, child(ptr, "columns"));

    const Json* table_target_props = nullptr;
    if (auto cp = entry.find("customProperties"); cp != entry.end()) {
      check_custom_properties(*cp, child(ptr, "customProperties"));
      if (cp->is_object() && cp->contains("target") && (*cp)["target"].is_object())
        table_target_props = &(*cp)["target"];
    }
    const bool unlocked = entry.contains("unlockedSchema") && entry["unlockedSchema"].is_boolean() &&
                          entry["unlockedSchema"].get<bool>();
    if (unlocked) {
      auto has_udf = [](const Json* props) {
        if (!props || !props->contains("udf")) return false;
        const Json& udf = (*props)["udf"];
        return udf.is_array() && !udf.empty();
      };
      // Table-level values win key by key over the schema-level ones.
      bool udf = table_target_props && table_target_props->contains("udf")
                     ? has_udf(table_target_props)
                     : has_udf(schema_target_props);
      if (!udf)
        error(child(ptr, "unlockedSchema"),
              "unlockedSchema needs a user-defined function ('udf' in the 'target' map of "
              "customProperties); the table is refused without one");
    }
    if (auto t = entry.find("targetOnlyColumns"); t != entry.end()) {
      std::string tptr = child(ptr, "targetOnlyColumns");
      if (check_target_only_columns(*t, tptr) && !t->empty() && !unlocked)
        warning(tptr, "targetOnlyColumns is used by entity creation only with "
                      "'unlockedSchema: true' (target table creation still uses it)", true);
    }
    for (const char* filter : {"filter", "snapshotDeleteFilter"})
      if (auto f = entry.find(filter); f != entry.end()) check_filter(*f, child(ptr, filter), filter);
    if (auto d = entry.find("documentKey"); d != entry.end()) {
      std::string dptr = child(ptr, "documentKey");
      if (expect(*d, dptr, "documentKey", Expect::Map)) {
        check_keys(*d, dptr, kDocumentKeyKeys, "documentKey");
        expect_members(*d, dptr, {{"keys", Expect::List}, {"prefix", Expect::Text},
                                  {"suffix", Expect::Text}, {"separator", Expect::Text}});
      }
    }
    if (auto s = entry.find("schedules"); s != entry.end())
      check_schedule_list(*s, child(ptr, "schedules"), "schedules");
  }

  void check_keys_list(const Json& keys, const std::string& ptr) {
    if (!expect(keys, ptr, "keys", Expect::List)) return;
    for (size_t i = 0; i < keys.size(); ++i) {
      const Json& k = keys[i];
      if (k.is_string()) continue;
      if (k.is_object() && (k.contains("name") || k.size() == 1)) continue;
      error(child(ptr, i), "a key must be a column name, a map with 'name', or a single-entry map "
                           "naming the column, not " + kind_of(k));
    }
  }

  bool check_target_only_columns(const Json& list, const std::string& ptr) {
    if (!expect(list, ptr, "targetOnlyColumns", Expect::List)) return false;
    for (size_t i = 0; i < list.size(); ++i) {
      const Json& c = list[i];
      std::string cptr = child(ptr, i);
      if (c.is_string()) continue;
      if (!c.is_object()) {
        error(cptr, "a target-only column must be a name or a map, not " + kind_of(c));
        continue;
      }
      check_keys(c, cptr, kTargetOnlyColumnKeys, "target-only column");
      if (!has_value(c, "name")) error(cptr, "target-only column lacks 'name'");
    }
    return true;
  }

  // --- columns -------------------------------------------------------------

  void check_columns(const Json& columns, const std::string& ptr) {
    if (!expect(columns, ptr, "columns", Expect::List) || columns.empty()) return;
    const Json& first = columns[0];
    const bool mapping = first.is_object() && (first.contains("source") || !first.contains("name"));
    const bool whitelist = !mapping && first.is_object() && first.contains("type");
    if (!mapping && !whitelist) {
      std::string why = first.is_object() ? "a map with 'name' but no 'type'"
                                          : (first.is_string() ? "a plain name" : kind_of(first));
      error(child(ptr, 0), "columns list selects nothing: its first element is " + why +
                               ", so all discovered columns are used (write a whitelist column "
                               "with 'name' and 'type', or a mapping with 'source')");
      return;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      const Json& c = columns[i];
      std::string cptr = child(ptr, i);
      if (!c.is_object()) {
        warning(cptr, "column element " + kind_of(c) + " is not a map and selects no column");
        continue;
      }
      if (whitelist) {
        if (!c.contains("name")) {
          warning(cptr, "this element selects no column: the list is a column whitelist "
                        "(decided by its first element), whose elements need 'name'");
          continue;
        }
        check_column_element(c, cptr, "whitelist column");
        continue;
      }
      if (c.contains("source")) {
        check_column_element(c, cptr, "column mapping");
      } else if (c.contains("target") && c.contains("expression") && !c.contains("name")) {
        check_column_element(c, cptr, "target-only expression");
      } else {
        check_shorthand(c, cptr);
      }
    }
  }

  void check_column_element(const Json& c, const std::string& ptr, const std::string& place) {
    check_keys(c, ptr, kColumnKeys, place);
    expect_members(c, ptr, {{"source", Expect::Text}, {"target", Expect::Text}, {"name", Expect::Text},
                            {"sourceName", Expect::Text}, {"targetDataType", Expect::Text}});
    if (auto e = c.find("expression"); e != c.end()) {
      std::string eptr = child(ptr, "expression");
      if (expect(*e, eptr, "expression", Expect::Map) && !e->contains("type"))
        warning(eptr, "expression without 'type' is ignored");
    }
  }

  // A map without 'source' and 'name' in a mapping list: every pair maps a
  // source column to a target column. A pair named like a per-column key, or
  // a misspelling of one, most likely meant that key.
  void check_shorthand(const Json& c, const std::string& ptr) {
    static const Keys intent = {"source", "target", "name", "type", "sourceName",
                                "targetDataType", "expression", "charSet"};
    static const Keys misspelt = {"source", "target", "sourceName", "targetDataType", "expression"};
    for (const auto& [key, value] : c.items()) {
      std::string kptr = child(ptr, key);
      std::string near;
      if (!contains(intent, key))
        for (const auto& k : misspelt)
          if (edit_distance(key, k) <= (k.size() > 6 ? 2u : 1u)) {
            near = k;
            break;
          }
      if (contains(intent, key) || !near.empty()) {
        std::string m = "'" + key + "' is read as a source column name (shorthand mapping '" + key +
                        "' -> target)";
        m += near.empty() ? "; an explicit mapping needs 'source'" : "; did you mean '" + near + "'?";
        warning(kptr, m, true);
        continue;
      }
      if (value.is_null() || value.is_object() || value.is_array() || value.is_boolean())
        warning(kptr, "shorthand mapping of '" + key + "' is ignored: its target is " +
                          kind_of(value) + ", not a column name", true);
    }
  }

  // --- properties, filters, schedules ------------------------------------

  void check_custom_properties(const Json& cp, const std::string& ptr) {
    if (!expect(cp, ptr, "customProperties", Expect::Map)) return;
    check_keys(cp, ptr, kCustomPropertiesKeys, "customProperties");
    if (auto s = cp.find("source"); s != cp.end()) {
      std::string sptr = child(ptr, "source");
      if (expect(*s, sptr, "source", Expect::Map)) {
        check_pass_through(*s, sptr, kSourcePropertyKeys);
        expect_members(*s, sptr, {{"maxItemsCountPerIteration", Expect::Int},
                                  {"maxTransactionMessageKbSize", Expect::Int},
                                  {"pollingIntervalMilliseconds", Expect::Int}});
        if (auto p = s->find("partitions"); p != s->end()) check_partitions(*p, child(sptr, "partitions"));
      }
    }
    if (auto t = cp.find("target"); t != cp.end()) {
      std::string tptr = child(ptr, "target");
      if (expect(*t, tptr, "target", Expect::Map)) {
        check_pass_through(*t, tptr, kTargetPropertyKeys);
        expect_members(*t, tptr, {{"skipDeletion", Expect::Bool}, {"snapshotWritingConcurrency", Expect::Int},
                                  {"useBulkOperationsDuringCDC", Expect::Bool},
                                  {"useBulkOperationsWhileSnapshot", Expect::Bool}, {"ttlValue", Expect::Int},
                                  {"preSnapshotCommand", Expect::Map}, {"postSnapshotCommand", Expect::Map}});
        if (auto u = t->find("udf"); u != t->end()) check_udf(*u, child(tptr, "udf"));
        if (auto a = t->find("allowedOperations"); a != t->end() && !a->is_null()) {
          std::string aptr = child(tptr, "allowedOperations");
          if (!a->is_array())
            warning(aptr, "allowedOperations is not a list and counts as absent");
          else
            for (size_t i = 0; i < a->size(); ++i)
              if (!(*a)[i].is_string()) error(child(aptr, i), "an allowed operation must be text");
        }
        if (auto o = t->find("targetOnlyColumns"); o != t->end())
          check_target_only_columns(*o, child(tptr, "targetOnlyColumns"));
      }
    }
  }

  // Keys other than the interpreted ones go to the hub unchanged; a near miss
  // of an interpreted key is worth a warning.
  void check_pass_through(const Json& map, const std::string& ptr, const Keys& interpreted) {
    for (const auto& [key, value] : map.items()) {
      if (contains(interpreted, key)) continue;
      std::string near = suggest_key(key, interpreted);
      if (!near.empty())
        warning(child(ptr, key), "'" + key + "' is passed to the hub unchanged; did you mean '" +
                                     near + "'?", true);
    }
  }

  void check_partitions(const Json& p, const std::string& ptr) {
    if (p.is_string()) return;
    if (!p.is_object()) {
      warning(ptr, "partitions must be a column name or a map with 'column'; it is ignored");
      return;
    }
    check_keys(p, ptr, kPartitionKeys, "partitions");
    if (!has_value(p, "column") && !has_value(p, "name"))
      warning(ptr, "partitions lacks 'column'; it is ignored");
  }

  void check_udf(const Json& udf, const std::string& ptr) {
    if (!expect(udf, ptr, "udf", Expect::List)) return;
    for (size_t i = 0; i < udf.size(); ++i) {
      const Json& f = udf[i];
      std::string fptr = child(ptr, i);
      if (!f.is_object()) {
        error(fptr, "a function reference must be a map with 'name' and 'type', not " + kind_of(f));
        continue;
      }
      check_keys(f, fptr, kUdfKeys, "function reference");
      if (!has_value(f, "name")) error(fptr, "function reference lacks 'name'");
      if (auto t = f.find("type"); t != f.end() && t->is_string() && t->get<std::string>() != "Java" &&
                                   t->get<std::string>() != "Kotlin")
        warning(child(fptr, "type"), "function type '" + t->get<std::string>() +
                                         "' is neither Java nor Kotlin");
    }
  }

  void check_filter(const Json& f, const std::string& ptr, const std::string& name) {
    if (!expect(f, ptr, name, Expect::Map)) return;
    check_keys(f, ptr, kFilterKeys, name);
    auto clauses = f.find("clauses");
    if (clauses == f.end() || clauses->is_null() || (clauses->is_array() && clauses->empty())) {
      warning(ptr, "'" + name + "' has no clauses and is not sent");
      return;
    }
    std::string cptr = child(ptr, "clauses");
    if (!expect(*clauses, cptr, "clauses", Expect::List)) return;
    for (size_t i = 0; i < clauses->size(); ++i) {
      const Json& clause = (*clauses)[i];
      std::string clptr = child(cptr, i);
      if (!clause.is_object()) {
        error(clptr, "filter clause must be a map with 'column' and 'operation'; it is skipped");
        continue;
      }
      check_keys(clause, clptr, kClauseKeys, "filter clause");
      bool column = has_value(clause, "column"), operation = has_value(clause, "operation");
      if (!column) error(clptr, "filter clause lacks 'column'; it is skipped");
      if (!operation) error(clptr, "filter clause lacks 'operation'; it is skipped");
      if (column && operation && !clause.contains("value")) {
        const Json& op = clause["operation"];
        std::string op_text = op.is_string() ? op.get<std::string>() : to_json_text(op);
        if (op_text != "IsNull" && op_text != "IsNotNull")
          error(clptr, "filter clause lacks the 'value' that operation '" + op_text +
                           "' needs; it is skipped");
      }
    }
  }

  // `needs_groups`: a schedule of a group_schedules list names its groups itself.
  void check_schedule_list(const Json& list, const std::string& ptr, const std::string& name,
                           bool needs_groups = false) {
    if (!expect(list, ptr, name, Expect::List)) return;
    for (size_t i = 0; i < list.size(); ++i) {
      const Json& s = list[i];
      std::string sptr = child(ptr, i);
      if (!s.is_object()) {
        error(sptr, "a schedule must be a map, not " + kind_of(s));
        continue;
      }
      check_keys(s, sptr, kScheduleKeys, "schedule");
      if (!has_value(s, "task_type"))
        error(sptr, "schedule lacks 'task_type'; the scheduler refuses the job");
      // The key's presence decides, as when the schedules are created.
      if (!s.contains("cron_expression") && !s.contains("schedule"))
        error(sptr, "schedule has neither 'cron_expression' nor 'schedule'; it is skipped");
      else if (s.contains("cron_expression") && s["cron_expression"].is_null())
        warning(child(sptr, "cron_expression"),
                "'cron_expression' has no value; it is sent as the job's timing all the same");
      expect_members(s, sptr, {{"with_snapshot", Expect::Bool}, {"enabled", Expect::Bool}});
      if (auto c = s.find("cron_expression"); c != s.end() && !c->is_null())
        expect(*c, child(sptr, "cron_expression"), "cron_expression", Expect::Text);
      if (auto m = s.find("snapshot_write_method"); m != s.end() && !m->is_null()) {
        std::string mptr = child(sptr, "snapshot_write_method");
        if (expect(*m, mptr, "snapshot_write_method", Expect::Text)) {
          std::string method = to_upper(trim(m->get<std::string>()));
          if (method != "UPSERT" && method != "INSERT")
            error(mptr, "snapshot_write_method must be UPSERT or INSERT, not '" +
                            m->get<std::string>() + "'");
        }
      }
      if (needs_groups && !has_value(s, "group_ids") && !has_value(s, "groups") &&
          !has_value(s, "group_id"))
        error(sptr, "group schedule names no group ('group_ids', 'groups' or 'group_id'); it is skipped");
    }
  }

  // --- document-wide references --------------------------------------------

  void check_references() {
    for (const auto& [group, ptr] : group_refs_)
      if (!group_names_.count(group))
        warning(ptr, "group '" + group + "' has no entry under 'groups'; it is created on demand "
                     "with an empty description and a random colour");
    for (const auto& chain : chain_order_) {
      const auto& members = chains_[chain];
      if (members.size() == 1)
        warning(members.front(), "chainId '" + chain + "' is used by a single entry; a chain "
                                 "joins the entries that share its chainId into one multi-table entity");
    }
  }
};

}  // namespace

std::string suggest_key(std::string_view key, const std::vector<std::string>& known) {
  const std::string lower = to_lower(key);
  for (const auto& k : known)
    if (to_lower(k) == lower) return k;
  const size_t limit = lower.size() > 6 ? 2 : 1;
  std::string best;
  size_t best_distance = limit + 1;
  for (const auto& k : known) {
    size_t d = edit_distance(lower, to_lower(k));
    if (d < best_distance) {
      best_distance = d;
      best = k;
    }
  }
  return best;
}

std::vector<Finding> check_config_document(const YamlDocument& document,
                                           const std::string& file_name) {
  return Checker(document, file_name).run();
}

std::vector<Finding> check_config_text(std::string_view text, const std::string& file_name) {
  YamlDocument document;
  try {
    document = yaml_load_with_marks(text);
  } catch (const ParseError& e) {
    return {{file_name, std::max(e.line, 1), std::max(e.column, 1), Severity::Error, e.what()}};
  }
  return check_config_document(document, file_name);
}

std::string format_finding(const Finding& f) {
  return f.file + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
         (f.severity == Severity::Error ? "error" : "warning") + ": " + f.message;
}

bool has_errors(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.severity == Severity::Error; });
}

}  // namespace qv
