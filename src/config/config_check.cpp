/*
 * Checks a tables-list YAML document and turns what it finds into errors and warnings, each placed
 * at a line and column of the read document. One Checker walks the document from the root:
 * duplicate keys first, then the root layout, groups, schema sections, tables, entries, columns,
 * properties, filters and schedules. Along the way it records which groups and chains the entries
 * name, and after the walk it compares those references with the declared groups and sorts every
 * finding by position. Unknown keys get a suggestion from suggest_key, which uses a
 * case-insensitive match or a bounded edit distance, and suggestions are cached per key list. The
 * entry points take either text, whose syntax errors become a single finding, or a document that
 * was already read.
 */
#include "config/config_check.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>
#include <unordered_map>

#include "core/text.h"

namespace qv {

namespace {

using Keys = std::vector<std::string>;

// These are the root keys that are not schema sections. With 'schemas' present, every other root
// key is an error; without it, every other root key is read as a schema name.
const Keys kRootKeys = {"schemas", "groups", "exportMetadata", "globalNotifications"};
const Keys kGroupKeys = {"description", "color", "id"};
// These are the keys allowed in a schema section, whether it sits under 'schemas' or at the root.
const Keys kSectionKeys = {"target",  "sourceType", "targetType",     "customProperties",
                           "tables",  "schedules",  "group_schedules", "custom"};
const Keys kTablesKeys = {"whitelist", "blacklist", "custom"};
// These are the keys allowed in a table entry under tables.custom.
const Keys kEntryKeys = {"sourceTableName", "name",          "entityName",     "groupId",
                         "chainId",         "keys",          "columns",        "targetOnlyColumns",
                         "unlockedSchema",  "filter",        "snapshotDeleteFilter",
                         "whereClause",     "documentKey",   "snapshotWriteMethod",
                         "customProperties", "schedules"};
const Keys kCustomPropertiesKeys = {"source", "target"};
// This list is not used with check_keys but with check_pass_through. Other keys go to the hub
// unchanged, and only near misses of these keys get a warning.
const Keys kSourcePropertyKeys = {"partitions", "maxItemsCountPerIteration",
                                  "maxTransactionMessageKbSize", "pollingIntervalMilliseconds"};
// These are the target properties the program reads itself; the same pass-through rule applies to
// all other keys.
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
// One list serves whitelist columns, column mappings and target-only expressions alike.
const Keys kColumnKeys = {"source",     "target",       "name",          "sourceName",
                          "type",       "targetDataType", "charSet",     "expression",
                          "dataLength", "numericPrecision", "numericScale", "isNullable",
                          "isPK",       "id",           "ordinalPosition"};
const Keys kFilterKeys = {"clauses"};
const Keys kClauseKeys = {"column", "operation", "value", "type"};
const Keys kDocumentKeyKeys = {"keys", "prefix", "suffix", "separator"};
// The list holds three spellings for naming groups: group_ids, groups and group_id. Any one of
// them satisfies a group schedule.
const Keys kScheduleKeys = {"task_type", "name",          "description",          "cron_expression",
                            "schedule",  "with_snapshot", "enabled",              "snapshot_write_method",
                            "group_ids", "groups",        "group_id"};
const Keys kPartitionKeys = {"column", "name", "maxPartitionsNumber", "maxPartitions"};
const Keys kUdfKeys = {"name", "type"};
const Keys kTargetOnlyColumnKeys = {"name",     "dataType",   "type",
                                    "dataLength", "numPrec",  "numScale",
                                    "isNullable", "numericPrecision", "numericScale"};

// Expect is the type a member must have. expect_text gives its wording in messages.
enum class Expect { Text, Bool, Int, Map, List };

const char* expect_text(Expect e) {
  switch (e) {
    case Expect::Text: return "text";
    case Expect::Bool: return "true or false";
    case Expect::Int: return "a whole number";
    case Expect::Map: return "a map";
    case Expect::List: return "a list";
  }
  // This line is reached only for a value outside the enumerators.
  return "";
}

using Node = YamlNode;

// Names the kind a value actually has, for messages. Signed and unsigned integers both read "a
// whole number" while a float reads "a number", so 1.5 given where Int is expected reports "must
// be a whole number, not a number".
std::string kind_of(const Node& v) {
  switch (v.type()) {
    case YamlType::map: return "a map";
    case YamlType::sequence: return "a list";
    case YamlType::string: return "text";
    case YamlType::boolean: return "a boolean";
    case YamlType::integer:
    case YamlType::unsigned_integer: return "a whole number";
    case YamlType::floating: return "a number";
    case YamlType::null: return "null";
  }
  return "a value";
}

// Int accepts only integer nodes, so a floating value fails it even when it is whole.
bool matches(const Node& v, Expect e) {
  switch (e) {
    case Expect::Text: return v.is_string();
    case Expect::Bool: return v.is_boolean();
    case Expect::Int: return v.is_integer();
    case Expect::Map: return v.is_map();
    case Expect::List: return v.is_sequence();
  }
  return false;
}

// A linear search is used, since the key lists are short.
bool contains(const Keys& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// An empty suggestion leaves the message as it is.
std::string with_suggestion(std::string message, const std::string& suggestion) {
  if (!suggestion.empty()) message += "; did you mean '" + suggestion + "'?";
  return message;
}

// Present, not null and not empty text.
bool has_value(const Node& map, std::string_view key) {
  // For example, `name: ""` and `name:` both give false, while `name: 0` gives true.
  Node v = map.find(key);
  return v && !v.is_null() && !(v.is_string() && v.text().empty());
}

// Only a real boolean true counts. The text "true" does not.
bool is_true(const Node& v) { return v && v.is_boolean() && v.boolean(); }

std::string text_of(const Node& v) { return std::string(v.text()); }

// Only ASCII letters are folded; other bytes are compared as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Optimal string alignment distance (adjacent transpositions count once),
// letters compared in lower case when `fold_case`. Keeps three rows, on the
// stack for the short names this compares.
size_t edit_distance(std::string_view a, std::string_view b, bool fold_case = false) {
  auto same = [fold_case](char x, char y) { return fold_case ? lower(x) == lower(y) : x == y; };
  const size_t n = a.size(), m = b.size();
  // The array holds three rows of up to 64 entries each, so b up to 63 characters stays on the
  // stack and a longer b uses the vector.
  size_t small[3 * 64];
  std::vector<size_t> large;
  // 3 * (m + 1) exceeds 192 exactly when m is at least 64.
  if (3 * (m + 1) > std::size(small)) large.resize(3 * (m + 1));
  size_t* before = large.empty() ? small : large.data();  // row i - 2
  size_t* prev = before + (m + 1);  // row i - 1
  size_t* cur = prev + (m + 1);     // row i
  // Row 0 is the cost of building b's first j characters from nothing, which is j.
  for (size_t j = 0; j <= m; ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    // Column 0 is the cost of deleting a's first i characters, which is i.
    cur[0] = i;
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
      // The three candidates are deleting from a, inserting into a, and substituting, which costs
      // nothing when the characters match.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // An adjacent swap costs 1 instead of 2. For example, "nmae" against "name" gives 1.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        cur[j] = std::min(cur[j], before[j - 2] + 1);
    }
    // After both swaps, prev points at the row just computed, before at the row above it, and cur
    // at the oldest row, which the next pass overwrites.
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  // The answer sits in prev after the last swap. When a is empty, prev is still row 0, so the
  // result is m.
  return prev[m];
}

// Walks the read document, whose nodes carry the position to report them at.
class Checker {
 public:
  // Only a reference to the document is kept, so the document must outlive the Checker.
  // check_config_list builds the Checker and calls run on it at once.
  explicit Checker(const YamlDocument& doc) : doc_(doc) {}

  // The order matters. check_references needs the group names and references gathered during the
  // walk, and sorting last interleaves the duplicate-key findings with the rest. findings_ is
  // moved out, so each Checker is run once.
  FindingList run() {
    for (const auto& repeated : doc_.repeated_keys())
      report_at(Severity::Error, repeated.again,
                "duplicate key '" + repeated.key + "' (first at line " + std::to_string(repeated.first.line) +
                    "); the earlier value is ignored");
    check_root(doc_.root());
    check_references();
    findings_.sort_by_position();
    return std::move(findings_);
  }

 private:
  const YamlDocument& doc_;
  FindingList findings_;
  // Every key under 'groups' is recorded here, even a key with a null or invalid value, so a
  // reference to it does not warn.
  std::set<std::string, std::less<>> group_names_;
  // Blank and "_default" group names are never recorded here.
  std::vector<std::pair<std::string, YamlMark>> group_refs_;  // (group, where it is named)
  // The map goes from a chainId to the positions of the entries that use it. chain_order_ keeps
  // the order in which chains were first seen, so the chain findings do not follow the hash order.
  std::unordered_map<std::string, std::vector<YamlMark>> chains_;
  std::vector<std::string> chain_order_;
  // Suggestions already worked out, by list of known keys: a document with
  // many findings tends to repeat the same unknown keys.
  struct TextHash {
    using is_transparent = void;
    // A transparent hash lets the cache look up a string_view without building a std::string.
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using Suggestions = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
  // The cache is keyed by the address of the key list. Every list passed in is a long-lived
  // constant, so each has one stable address and one cache.
  std::unordered_map<const Keys*, Suggestions> suggestions_;

  // suggest_key runs once per key and list. An empty result is stored too, so a key with no
  // suggestion is not worked out again.
  const std::string& suggestion_for(std::string_view key, const Keys& known) {
    auto& cache = suggestions_[&known];
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(std::string(key), suggest_key(key, known)).first;
    return it->second;
  }

  // --- reporting -------------------------------------------------------

  void report_at(Severity severity, const YamlMark& mark, std::string_view message) {
    findings_.add(severity, mark.line, mark.column, {message});
  }
  // With at_key, the finding is placed at the key rather than the value. This is used when the key
  // itself is at fault or its value may be empty.
  void error(const Node& n, std::string_view m, bool at_key = false) {
    report_at(Severity::Error, at_key ? n.key_mark() : n.mark(), m);
  }
  void warning(const Node& n, std::string_view m, bool at_key = false) {
    report_at(Severity::Warning, at_key ? n.key_mark() : n.mark(), m);
  }

  // Reports a wrong type; null only gets a warning (it is read as absent).
  bool expect(const Node& v, const std::string& name, Expect e) {
    if (matches(v, e)) return true;
    // A null value gets a warning and false, so callers skip further checks of it, just as for a
    // wrong type.
    if (v.is_null()) {
      warning(v, "'" + name + "' has no value and is read as absent");
      return false;
    }
    error(v, "'" + name + "' must be " + expect_text(e) + ", not " + kind_of(v));
    return false;
  }

  // Only unknown keys are reported here. The types of known keys are left to expect_members.
  void check_keys(const Node& map, const Keys& known, std::string_view place) {
    for (size_t i = 0; i < map.size(); ++i) {
      Node member = map.child(i);
      std::string_view key = member.key();
      if (contains(known, key)) continue;
      // The message goes together in the list: findings of this kind can
      // run to hundreds of thousands.
      const std::string& suggestion = suggestion_for(key, known);
      const YamlMark mark = member.key_mark();
      if (suggestion.empty())
        findings_.add(Severity::Error, mark.line, mark.column, {"unknown key '", key, "' in ", place});
      else
        findings_.add(Severity::Error, mark.line, mark.column,
                      {"unknown key '", key, "' in ", place, "; did you mean '", suggestion, "'?"});
    }
  }

  // Checks the listed members of `map` that are present.
  void expect_members(const Node& map, std::initializer_list<std::pair<const char*, Expect>> members) {
    // Absent members are skipped, and each present member is compared by expect.
    for (const auto& [name, e] : members)
      if (Node v = map.find(name)) expect(v, name, e);
  }

  // --- document ----------------------------------------------------------

  void check_root(const Node& root) {
    // A null root is reported and the walk stops there, so the only other findings can be
    // duplicate keys.
    if (root.is_null()) {
      error(root, "the document is empty: no schema section is read from it");
      return;
    }
    if (!root.is_map()) {
      error(root, "the document must be a map of schema sections, not " + kind_of(root));
      return;
    }
    // The order here does not affect group references, which are compared only after the whole
    // walk.
    if (Node g = root.find("groups")) check_groups(g);
    if (Node m = root.find("exportMetadata")) expect(m, "exportMetadata", Expect::Map);

    // With 'schemas' present, the nested layout applies: schema sections are read only under it.
    if (Node schemas = root.find("schemas")) {
      for (size_t i = 0; i < root.size(); ++i) {
        Node member = root.child(i);
        std::string key(member.key());
        if (contains(kRootKeys, key)) continue;
        error(member,
              with_suggestion("unknown root key '" + key +
                                  "': with a 'schemas' section, schema sections belong under it",
                              suggest_key(key, kRootKeys)),
              true);
      }
      // A null or empty 'schemas' is one error, and then the walk stops. Because null is handled
      // here, the null warning of expect never applies to 'schemas'.
      if (schemas.is_null() || (schemas.is_map() && schemas.empty())) {
        error(schemas, "'schemas' is empty: no schema section is read from the document");
        return;
      }
      if (!expect(schemas, "schemas", Expect::Map)) return;
      for (size_t i = 0; i < schemas.size(); ++i) {
        Node section = schemas.child(i);
        std::string name(section.key());
        // An empty section is only a warning. A non-map section is an error and is not walked.
        if (section.is_null()) {
          warning(section, "schema section '" + name + "' is empty");
        } else if (!section.is_map()) {
          error(section, "schema section '" + name + "' must be a map, not " + kind_of(section));
        } else {
          check_section(section, name);
        }
      }
      // The root keys outside kRootKeys have already been reported as errors, so they are not
      // walked again as flat sections.
      return;
    }

    // Without 'schemas', the flat layout applies: each root key outside kRootKeys is a candidate
    // schema section.
    bool any_section = false;
    for (size_t i = 0; i < root.size(); ++i) {
      Node value = root.child(i);
      std::string key(value.key());
      if (contains(kRootKeys, key)) continue;
      // equals_ci catches a case mistake. For example, a root key "Groups" is walked as a schema
      // named "Groups", with a warning that suggests 'groups'.
      for (const auto& reserved : kRootKeys)
        if (equals_ci(key, reserved))
          warning(value, "root key '" + key + "' is read as a schema name; did you mean '" +
                             reserved + "'?", true);
      if (!value.is_map()) {
        warning(value, "root key '" + key + "' is ignored: a schema section must be a map, not " +
                           kind_of(value), true);
        continue;
      }
      // A map counts as a section only when it holds 'target' or 'tables'. A map with neither is
      // still checked, but gets a warning.
      if (value.contains("target") || value.contains("tables")) {
        any_section = true;
      } else {
        warning(value, "section '" + key + "' has neither 'target' nor 'tables', so it is not "
                       "found when the schemas are read from the document", true);
      }
      check_section(value, key);
    }
    // The error is placed at the root only when no root map qualified as a section.
    if (!any_section)
      error(root, "no schema section found: the document needs 'schemas' or a root key whose map "
                  "holds 'target' or 'tables'");
  }

  void check_groups(const Node& groups) {
    if (!expect(groups, "groups", Expect::Map)) return;
    for (size_t i = 0; i < groups.size(); ++i) {
      Node settings = groups.child(i);
      std::string name(settings.key());
      group_names_.insert(name);
      // A group with a null value is allowed. It is only declared, with no settings.
      if (settings.is_null()) continue;
      if (!settings.is_map()) {
        error(settings, "group '" + name + "' must be a map of settings, not " + kind_of(settings));
        continue;
      }
      check_keys(settings, kGroupKeys, "group '" + name + "'");
      expect_members(settings, {{"description", Expect::Text}, {"color", Expect::Text}});
    }
  }

  void check_section(const Node& section, const std::string& name) {
    check_keys(section, kSectionKeys, "schema section '" + name + "'");
    expect_members(section, {{"target", Expect::Text}, {"sourceType", Expect::Text}, {"targetType", Expect::Text}});
    Node schema_target_props;
    if (Node cp = section.find("customProperties")) {
      check_custom_properties(cp);
      // The schema's target properties are passed down so that an entry's unlockedSchema check can
      // fall back on the schema-level udf.
      if (Node target = cp.find("target"); target && target.is_map()) schema_target_props = target;
    }
    bool tables_hold_custom = false;
    if (Node t = section.find("tables")) {
      // When 'tables' holds 'custom', a 'custom' directly in the section is neither warned about
      // nor searched for group and chain references.
      tables_hold_custom = t.is_map() && t.contains("custom");
      check_tables(t, schema_target_props);
    }
    if (Node c = section.find("custom"); c && !tables_hold_custom) {
      warning(c, "'custom' directly in a schema section is read only for groups and chains; "
                 "table settings belong under 'tables'", true);
      if (c.is_map())
        for (size_t i = 0; i < c.size(); ++i) record_references(c.child(i));
    }
    if (Node s = section.find("schedules")) check_schedule_list(s, "schedules");
    if (Node gs = section.find("group_schedules")) {
      // In the map form, each key names a group and its value must be a list. The group is named
      // by the key, so the schedules need not name groups themselves.
      if (gs.is_map()) {
        for (size_t i = 0; i < gs.size(); ++i) {
          Node block = gs.child(i);
          std::string group(block.key());
          if (!block.is_sequence()) {
            error(block, "group schedule block '" + group +
                             "' must be a list of schedule objects; it is skipped");
            continue;
          }
          check_schedule_list(block, group);
        }
      } else if (gs.is_sequence()) {
        // In the list form, nothing names the group, so every schedule must name its groups
        // itself.
        check_schedule_list(gs, "group_schedules", true);
      } else {
        // Any other type gets expect's finding: a warning for null, an error for the rest.
        expect(gs, "group_schedules", Expect::Map);
      }
    }
  }

  using Names = std::unordered_map<std::string_view, size_t>;  // name -> index in its list

  void check_tables(const Node& tables, const Node& schema_target_props) {
    if (!expect(tables, "tables", Expect::Map)) return;
    check_keys(tables, kTablesKeys, "tables");
    for (const char* list_name : {"whitelist", "blacklist"}) {
      Node list = tables.find(list_name);
      // A missing list is skipped without a finding. A list of the wrong type gets expect's
      // finding and its items are not checked.
      if (!list || !expect(list, list_name, Expect::List)) continue;
      for (size_t i = 0; i < list.size(); ++i)
        if (Node item = list.child(i); !item.is_string())
          error(item, std::string(list_name) + " entries must be table names as text, not " + kind_of(item));
    }
    // Names of the two lists, for the cross checks below.
    auto names_of = [&](const char* list_name) {
      // Only text items are collected. When a name repeats, emplace keeps the index where it first
      // appears.
      Names names;
      Node list = tables.find(list_name);
      if (list && list.is_sequence())
        for (size_t i = 0; i < list.size(); ++i)
          if (Node item = list.child(i); item.is_string()) names.emplace(item.text(), i);
      return names;
    };
    const Names whitelist = names_of("whitelist");
    const Names blacklist = names_of("blacklist");
    // The warning is placed at the name's item in the whitelist.
    for (const auto& [name, index] : whitelist)
      if (blacklist.count(name))
        warning(tables.find("whitelist").child(index),
                "table '" + std::string(name) + "' is in both whitelist and blacklist; it is excluded");

    Node custom = tables.find("custom");
    // A missing or null 'custom' ends the check without a finding.
    if (!custom || custom.is_null()) return;
    if (!expect(custom, "custom", Expect::Map)) return;
    for (size_t i = 0; i < custom.size(); ++i) {
      Node entry = custom.child(i);
      std::string key(entry.key());
      if (entry.is_null()) continue;
      if (!entry.is_map()) {
        error(entry, "table entry '" + key + "' must be a map, not " + kind_of(entry) + "; it is skipped");
        continue;
      }
      record_references(entry);
      check_entry(entry, key, schema_target_props);
      // This check runs only when the whitelist holds text names; an empty or absent whitelist
      // leaves out no entry.
      if (!whitelist.empty() && !whitelisted(whitelist, key, entry))
        warning(entry, "table entry '" + key + "' configures a table that the whitelist leaves out", true);
    }
  }

  // Whether the whitelist admits the table an entry configures: its
  // sourceTableName or key, as written or after the last ".".
  static bool whitelisted(const Names& whitelist, std::string_view key, const Node& entry) {
    // Both the key and a text sourceTableName are tried, each also after its last dot. For
    // example, key "dbo.orders" is admitted by "orders", and "a.b.c" is tried as "c". The
    // whitelist names themselves are not cut at a dot.
    std::vector<std::string_view> names = {key};
    if (Node s = entry.find("sourceTableName"); s && s.is_string()) names.push_back(s.text());
    for (std::string_view name : names) {
      if (whitelist.count(name)) return true;
      auto dot = name.rfind('.');
      if (dot != std::string_view::npos && whitelist.count(name.substr(dot + 1))) return true;
    }
    return false;
  }

  void record_references(const Node& entry) {
    if (!entry.is_map()) return;
    if (Node g = entry.find("groupId"); g && g.is_string()) {
      // The group name is trimmed. Blank names and "_default" are not recorded, so they never draw
      // a warning.
      std::string group = trim(g.text());
      if (!group.empty() && group != "_default") group_refs_.emplace_back(group, g.mark());
    }
    // The chainId is compared as written, without trimming, so "c1" and " c1" count as two chains.
    if (Node c = entry.find("chainId"); c && c.is_string() && !c.text().empty()) {
      auto& members = chains_[text_of(c)];
      if (members.empty()) chain_order_.push_back(text_of(c));
      members.push_back(c.mark());
    }
  }

  void check_entry(const Node& entry, const std::string& key, const Node& schema_target_props) {
    check_keys(entry, kEntryKeys, "table entry '" + key + "'");
    expect_members(entry,
                   {{"sourceTableName", Expect::Text}, {"name", Expect::Text}, {"entityName", Expect::Text},
                    {"groupId", Expect::Text}, {"chainId", Expect::Text}, {"whereClause", Expect::Text},
                    {"unlockedSchema", Expect::Bool}});
    if (Node m = entry.find("snapshotWriteMethod")) {
      if (expect(m, "snapshotWriteMethod", Expect::Text)) {
        // Case and surrounding spaces are ignored, so " upsert " is accepted.
        std::string method = to_upper(trim(m.text()));
        if (method != "UPSERT" && method != "INSERT")
          error(m, "snapshotWriteMethod must be UPSERT or INSERT, not '" + text_of(m) + "'");
      }
    }
    if (Node k = entry.find("keys")) check_keys_list(k);
    if (Node c = entry.find("columns")) check_columns(c);

    Node table_target_props;
    if (Node cp = entry.find("customProperties")) {
      check_custom_properties(cp);
      if (Node target = cp.find("target"); target && target.is_map()) table_target_props = target;
    }
    const bool unlocked = is_true(entry.find("unlockedSchema"));
    if (unlocked) {
      auto has_udf = [](const Node& props) {
        Node udf = props ? props.find("udf") : Node();
        return udf && udf.is_sequence() && !udf.empty();
      };
      // Table-level values win key by key over the schema-level ones.
      bool udf = table_target_props && table_target_props.contains("udf") ? has_udf(table_target_props)
                                                                          : has_udf(schema_target_props);
      if (!udf)
        error(entry.find("unlockedSchema"),
              "unlockedSchema needs a user-defined function ('udf' in the 'target' map of "
              "customProperties); the table is refused without one");
    }
    if (Node t = entry.find("targetOnlyColumns")) {
      // check_target_only_columns returns true only for a list. The warning then comes only for a
      // non-empty list on an entry that is not unlocked.
      if (check_target_only_columns(t) && !t.empty() && !unlocked)
        warning(t, "targetOnlyColumns is used by entity creation only with "
                   "'unlockedSchema: true' (target table creation still uses it)", true);
    }
    for (const char* filter : {"filter", "snapshotDeleteFilter"})
      if (Node f = entry.find(filter)) check_filter(f, filter);
    if (Node d = entry.find("documentKey")) {
      if (expect(d, "documentKey", Expect::Map)) {
        check_keys(d, kDocumentKeyKeys, "documentKey");
        expect_members(d, {{"keys", Expect::List}, {"prefix", Expect::Text},
                           {"suffix", Expect::Text}, {"separator", Expect::Text}});
      }
    }
    if (Node s = entry.find("schedules")) check_schedule_list(s, "schedules");
  }

  void check_keys_list(const Node& keys) {
    if (!expect(keys, "keys", Expect::List)) return;
    for (size_t i = 0; i < keys.size(); ++i) {
      Node k = keys.child(i);
      if (k.is_string()) continue;
      // For example, "id", {name: id} and {id: ASC} are all accepted. A map with two entries and
      // no 'name' is not.
      if (k.is_map() && (k.contains("name") || k.size() == 1)) continue;
      error(k, "a key must be a column name, a map with 'name', or a single-entry map "
               "naming the column, not " + kind_of(k));
    }
  }

  bool check_target_only_columns(const Node& list) {
    if (!expect(list, "targetOnlyColumns", Expect::List)) return false;
    for (size_t i = 0; i < list.size(); ++i) {
      Node c = list.child(i);
      if (c.is_string()) continue;
      if (!c.is_map()) {
        error(c, "a target-only column must be a name or a map, not " + kind_of(c));
        continue;
      }
      check_keys(c, kTargetOnlyColumnKeys, "target-only column");
      if (!has_value(c, "name")) error(c, "target-only column lacks 'name'");
    }
    return true;
  }

  // --- columns -------------------------------------------------------------

  void check_columns(const Node& columns) {
    // An empty columns list gives no finding.
    if (!expect(columns, "columns", Expect::List) || columns.empty()) return;
    const Node first = columns.child(0);
    // The first element decides the list's kind. For example, {source: a} or {id: cust_id} makes a
    // mapping, {name: id, type: int} makes a whitelist, and {name: id} makes neither.
    const bool mapping = first.is_map() && (first.contains("source") || !first.contains("name"));
    const bool whitelist = !mapping && first.is_map() && first.contains("type");
    if (!mapping && !whitelist) {
      std::string why = first.is_map() ? "a map with 'name' but no 'type'"
                                       : (first.is_string() ? "a plain name" : kind_of(first));
      error(first, "columns list selects nothing: its first element is " + why +
                       ", so all discovered columns are used (write a whitelist column "
                       "with 'name' and 'type', or a mapping with 'source')");
      return;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      Node c = columns.child(i);
      if (!c.is_map()) {
        warning(c, "column element " + kind_of(c) + " is not a map and selects no column");
        continue;
      }
      // In a whitelist, an element without 'name' is warned about and skipped; the rest are
      // checked as column elements.
      if (whitelist) {
        if (!c.contains("name")) {
          warning(c, "this element selects no column: the list is a column whitelist "
                     "(decided by its first element), whose elements need 'name'");
          continue;
        }
        check_column_element(c, "whitelist column");
        continue;
      }
      if (c.contains("source")) {
        check_column_element(c, "column mapping");
      } else if (c.contains("target") && c.contains("expression") && !c.contains("name")) {
        check_column_element(c, "target-only expression");
      } else {
        check_shorthand(c);
      }
    }
  }

  void check_column_element(const Node& c, std::string_view place) {
    check_keys(c, kColumnKeys, place);
    expect_members(c, {{"source", Expect::Text}, {"target", Expect::Text}, {"name", Expect::Text},
                       {"sourceName", Expect::Text}, {"targetDataType", Expect::Text}});
    if (Node e = c.find("expression")) {
      // A non-map expression gets expect's finding. A map expression without 'type' gets a
      // warning.
      if (expect(e, "expression", Expect::Map) && !e.contains("type"))
        warning(e, "expression without 'type' is ignored");
    }
  }

  // A map without 'source' and 'name' in a mapping list: every pair maps a
  // source column to a target column. A pair named like a per-column key, or
  // a misspelling of one, most likely meant that key.
  void check_shorthand(const Node& c) {
    // intent lists the per-column keys. misspelt is the subset that near misses are tested
    // against.
    static const Keys intent = {"source", "target", "name", "type", "sourceName",
                                "targetDataType", "expression", "charSet"};
    static const Keys misspelt = {"source", "target", "sourceName", "targetDataType", "expression"};
    for (size_t i = 0; i < c.size(); ++i) {
      Node value = c.child(i);
      std::string key(value.key());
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
        warning(value, m, true);
        continue;
      }
      // A pair whose value is text or a number is a valid shorthand and gets no finding here.
      if (value.is_null() || value.is_map() || value.is_sequence() || value.is_boolean())
        warning(value, "shorthand mapping of '" + key + "' is ignored: its target is " +
                           kind_of(value) + ", not a column name", true);
    }
  }

  // --- properties, filters, schedules ------------------------------------

  void check_custom_properties(const Node& cp) {
    if (!expect(cp, "customProperties", Expect::Map)) return;
    check_keys(cp, kCustomPropertiesKeys, "customProperties");
    if (Node s = cp.find("source")) {
      if (expect(s, "source", Expect::Map)) {
        // Unknown keys are checked first, as near misses only, and then the types of the
        // interpreted keys.
        check_pass_through(s, kSourcePropertyKeys);
        expect_members(s, {{"maxItemsCountPerIteration", Expect::Int},
                           {"maxTransactionMessageKbSize", Expect::Int},
                           {"pollingIntervalMilliseconds", Expect::Int}});
        if (Node p = s.find("partitions")) check_partitions(p);
      }
    }
    if (Node t = cp.find("target")) {
      if (expect(t, "target", Expect::Map)) {
        check_pass_through(t, kTargetPropertyKeys);
        expect_members(t, {{"skipDeletion", Expect::Bool}, {"snapshotWritingConcurrency", Expect::Int},
                           {"useBulkOperationsDuringCDC", Expect::Bool},
                           {"useBulkOperationsWhileSnapshot", Expect::Bool}, {"ttlValue", Expect::Int},
                           {"preSnapshotCommand", Expect::Map}, {"postSnapshotCommand", Expect::Map}});
        if (Node u = t.find("udf")) check_udf(u);
        // A null allowedOperations is read as absent and gets no finding.
        if (Node a = t.find("allowedOperations"); a && !a.is_null()) {
          if (!a.is_sequence())
            warning(a, "allowedOperations is not a list and counts as absent");
          else
            for (size_t i = 0; i < a.size(); ++i)
              if (Node op = a.child(i); !op.is_string()) error(op, "an allowed operation must be text");
        }
        if (Node o = t.find("targetOnlyColumns")) check_target_only_columns(o);
      }
    }
  }

  // Keys other than the interpreted ones go to the hub unchanged; a near miss
  // of an interpreted key is worth a warning.
  void check_pass_through(const Node& map, const Keys& interpreted) {
    for (size_t i = 0; i < map.size(); ++i) {
      Node value = map.child(i);
      std::string key(value.key());
      if (contains(interpreted, key)) continue;
      // suggest_key also matches a key that differs only in case, so "SkipDeletion" draws a
      // warning that suggests 'skipDeletion'.
      std::string near = suggest_key(key, interpreted);
      if (!near.empty())
        warning(value, "'" + key + "' is passed to the hub unchanged; did you mean '" + near + "'?", true);
    }
  }

  void check_partitions(const Node& p) {
    // A text value names the partition column and is accepted as it is.
    if (p.is_string()) return;
    if (!p.is_map()) {
      warning(p, "partitions must be a column name or a map with 'column'; it is ignored");
      return;
    }
    check_keys(p, kPartitionKeys, "partitions");
    // A non-empty 'name' is accepted in place of 'column'.
    if (!has_value(p, "column") && !has_value(p, "name"))
      warning(p, "partitions lacks 'column'; it is ignored");
  }

  void check_udf(const Node& udf) {
    if (!expect(udf, "udf", Expect::List)) return;
    for (size_t i = 0; i < udf.size(); ++i) {
      Node f = udf.child(i);
      if (!f.is_map()) {
        error(f, "a function reference must be a map with 'name' and 'type', not " + kind_of(f));
        continue;
      }
      check_keys(f, kUdfKeys, "function reference");
      if (!has_value(f, "name")) error(f, "function reference lacks 'name'");
      // The type is compared exactly, so "java" gets the warning.
      if (Node t = f.find("type"); t && t.is_string() && t.text() != "Java" && t.text() != "Kotlin")
        warning(t, "function type '" + text_of(t) + "' is neither Java nor Kotlin");
    }
  }

  void check_filter(const Node& f, const std::string& name) {
    if (!expect(f, name, Expect::Map)) return;
    check_keys(f, kFilterKeys, name);
    Node clauses = f.find("clauses");
    // A missing, null or empty clause list is only a warning, since the filter is not sent then. A
    // clause list of any other non-list type gets expect's finding.
    if (!clauses || clauses.is_null() || (clauses.is_sequence() && clauses.empty())) {
      warning(f, "'" + name + "' has no clauses and is not sent");
      return;
    }
    if (!expect(clauses, "clauses", Expect::List)) return;
    for (size_t i = 0; i < clauses.size(); ++i) {
      Node clause = clauses.child(i);
      if (!clause.is_map()) {
        error(clause, "filter clause must be a map with 'column' and 'operation'; it is skipped");
        continue;
      }
      check_keys(clause, kClauseKeys, "filter clause");
      bool column = has_value(clause, "column"), operation = has_value(clause, "operation");
      if (!column) error(clause, "filter clause lacks 'column'; it is skipped");
      if (!operation) error(clause, "filter clause lacks 'operation'; it is skipped");
      // Every operation except IsNull and IsNotNull needs a 'value'. A non-text operation is
      // turned into JSON text, both for this comparison and for the message.
      if (column && operation && !clause.contains("value")) {
        Node op = clause.find("operation");
        std::string op_text = op.is_string() ? text_of(op) : to_json_text(op.to_json());
        if (op_text != "IsNull" && op_text != "IsNotNull")
          error(clause, "filter clause lacks the 'value' that operation '" + op_text + "' needs; it is skipped");
      }
    }
  }

  // `needs_groups`: a schedule of a group_schedules list names its groups itself.
  void check_schedule_list(const Node& list, const std::string& name, bool needs_groups = false) {
    if (!expect(list, name, Expect::List)) return;
    for (size_t i = 0; i < list.size(); ++i) {
      Node s = list.child(i);
      if (!s.is_map()) {
        error(s, "a schedule must be a map, not " + kind_of(s));
        continue;
      }
      check_keys(s, kScheduleKeys, "schedule");
      if (!has_value(s, "task_type"))
        error(s, "schedule lacks 'task_type'; the scheduler refuses the job");
      // The key's presence decides, as when the schedules are created.
      Node cron = s.find("cron_expression");
      // A cron_expression key, even a null one, satisfies this check; without it, the presence of
      // a 'schedule' key does.
      if (!cron && !s.contains("schedule"))
        error(s, "schedule has neither 'cron_expression' nor 'schedule'; it is skipped");
      else if (cron && cron.is_null())
        warning(cron, "'cron_expression' has no value; it is sent as the job's timing all the same");
      expect_members(s, {{"with_snapshot", Expect::Bool}, {"enabled", Expect::Bool}});
      // A null cron has already been warned about, so its type is not checked again.
      if (cron && !cron.is_null()) expect(cron, "cron_expression", Expect::Text);
      if (Node m = s.find("snapshot_write_method"); m && !m.is_null()) {
        if (expect(m, "snapshot_write_method", Expect::Text)) {
          std::string method = to_upper(trim(m.text()));
          if (method != "UPSERT" && method != "INSERT")
            error(m, "snapshot_write_method must be UPSERT or INSERT, not '" + text_of(m) + "'");
        }
      }
      // Any one of the three group keys, with a non-empty value, satisfies a group schedule.
      if (needs_groups && !has_value(s, "group_ids") && !has_value(s, "groups") && !has_value(s, "group_id"))
        error(s, "group schedule names no group ('group_ids', 'groups' or 'group_id'); it is skipped");
    }
  }

  // --- document-wide references --------------------------------------------

  void check_references() {
    // This runs after the walk, so a group declared under 'groups' anywhere in the document
    // counts.
    for (const auto& [group, mark] : group_refs_)
      if (!group_names_.count(group))
        report_at(Severity::Warning, mark, "group '" + group + "' has no entry under 'groups'; it is created "
                                           "on demand with an empty description and a random colour");
    // Only chains used by a single entry are reported. The warning is placed at that entry's
    // chainId.
    for (const auto& chain : chain_order_) {
      const auto& members = chains_[chain];
      if (members.size() == 1)
        report_at(Severity::Warning, members.front(), "chainId '" + chain + "' is used by a single entry; "
                  "a chain joins the entries that share its chainId into one multi-table entity");
    }
  }
};

}  // namespace

// A case-insensitive equal is returned first. Otherwise the closest known key within the limit
// wins, measured with case folded, and a tie keeps the earlier key. When nothing is close enough,
// the result is empty.
std::string suggest_key(std::string_view key, const std::vector<std::string>& known) {
  for (const auto& k : known)
    if (equals_ci(k, key)) return k;
  // For example, a 7-letter key allows 2 edits and a 6-letter key allows only 1.
  const size_t limit = key.size() > 6 ? 2 : 1;
  std::string best;
  // best_distance starts one past the limit, so only keys within the limit are accepted.
  size_t best_distance = limit + 1;
  for (const auto& k : known) {
    // The distance is at least the difference in length.
    size_t gap = k.size() > key.size() ? k.size() - key.size() : key.size() - k.size();
    // A key whose length differs by at least the best distance so far cannot beat it, so it is
    // skipped before any distance is computed.
    if (gap >= best_distance) continue;
    size_t d = edit_distance(key, k, true);
    if (d < best_distance) {
      best_distance = d;
      best = k;
    }
  }
  return best;
}

FindingList check_config_list(const YamlDocument& document) { return Checker(document).run(); }

// A syntax error becomes one error finding, clamped to at least 1:1, and no structure is checked.
FindingList check_config_list(std::string_view text) {
  YamlDocument document;
  try {
    document = yaml_read_document(text);
  } catch (const ParseError& e) {
    FindingList syntax;
    syntax.add(Severity::Error, std::max(e.line, 1), std::max(e.column, 1), {e.what()});
    return syntax;
  }
  return check_config_list(document);
}

// The findings are returned with file_name attached, by findings().
std::vector<Finding> check_config_document(const YamlDocument& document, const std::string& file_name) {
  return check_config_list(document).findings(file_name);
}

std::vector<Finding> check_config_text(std::string_view text, const std::string& file_name) {
  return check_config_list(text).findings(file_name);
}

}  // namespace qv
