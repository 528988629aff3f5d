// Logical partitions: the partition column a table entry asks for, and,
// once the entities exist, the ranges the hub computes for each of them,
// written into the entity's source settings.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/driver_state.h"
#include "engine/logical_partitions.h"
#include "engine/pending_steps.h"
#include "log/log.h"

namespace qv {
namespace {

// Discovery members copied unchanged into the partition column when present. Absent ones are left
// out rather than set to null.
constexpr const char* kCopiedMembers[] = {"charMaxLength", "charOctetLength", "charSet",     "collation",
                                          "numPrec",       "numPrecRadix",    "numScale",    "datetimePrec",
                                          "isIdentity",    "isNullable",      "udtCategory", "udtName"};

// A value as the configuration's own text shows it.
std::string shown(const Json& v) { return v.is_null() ? "None" : scalar_text(v); }

// Null, false, numeric zero, and empty text, arrays or maps are false. The text "0" is true
// because it is non-empty, while the number 0 is false.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// The value read as a whole number: integers, floats (truncated), booleans
// and texts holding a whole number.
std::optional<long long> whole_number(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // Floats are truncated toward zero: 3.9 gives 3 and -2.5 gives -2.
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) {
    std::string s = trim(v.get<std::string>());
    // A leading '+' is dropped because from_chars rejects it. The whole trimmed text must be
    // consumed, so "12abc" and "1e3" give nullopt, as does a value out of long long range.
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    long long n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return n;
  }
  return std::nullopt;
}

struct PartitionConfig {
  std::string column;  // empty: no partitioning
  int max_partitions = 10;
};

// A plain string names the column. A map takes its column member, or name when column is falsy,
// and reads maxPartitionsNumber, falling back to maxPartitions. Example:
// {"name":"id","maxPartitions":"25"} gives column id and max 25.
// {"column":"id","maxPartitionsNumber":0} keeps default_max, because 0 is falsy and maxPartitions
// is absent.
PartitionConfig parse_partitions_config(const Json& config, int default_max) {
  PartitionConfig out;
  out.max_partitions = default_max;
  if (config.is_string()) {
    out.column = config.get<std::string>();
  } else if (config.is_object()) {
    const Json column = config.value("column", Json());
    out.column = truthy(column) ? scalar_text(column) : scalar_text(config.value("name", Json()));
    Json raw = config.value("maxPartitionsNumber", Json());
    if (!truthy(raw)) raw = config.value("maxPartitions", Json());
    if (truthy(raw)) {
      // Whole numbers are clamped to 1..2^30, so -5 becomes 1. Text that is not a whole number
      // logs a warning and keeps default_max.
      if (auto n = whole_number(raw))
        out.max_partitions = static_cast<int>(std::clamp<long long>(*n, 1, 1 << 30));
      else
        log_warning(fmt::format("Invalid maxPartitionsNumber '{}'. Falling back to {}.", shown(raw), default_max));
    }
  } else if (!config.is_null()) {
    // Any other type logs a warning and leaves the column empty, which means no partitioning.
    log_warning(std::string("Unsupported partitions configuration type: ") +
                (config.is_array() ? "list" : config.is_boolean() ? "bool" : "number") +
                ". Expected string or dict.");
  }
  return out;
}

// The id comes from require_column_id. tableId is an integer when table_id_as_integer reads one,
// else the source id as given. position is 0 when absent or null. dataType falls back to the
// discovery's type member, and isPK defaults to false.
Json partition_column(const Json& discovered, const std::string& name, const Json& source_table_id,
                      const std::string& table_label) {
  Json column = Json::object();
  column["id"] = require_column_id(discovered, table_label);
  column["name"] = name;
  const auto table_id = table_id_as_integer(source_table_id);
  column["tableId"] = table_id ? Json(*table_id) : source_table_id;
  column["position"] = discovered.contains("position") && !discovered["position"].is_null() ? discovered["position"]
                                                                                           : Json(0);
  column["dataType"] = discovered.contains("dataType") ? discovered["dataType"] : discovered.value("type", Json());
  for (const char* key : kCopiedMembers)
    if (discovered.contains(key)) column[key] = discovered[key];
  column["isPK"] = discovered.contains("isPK") ? discovered["isPK"] : Json(false);
  if (discovered.contains("default")) column["default"] = discovered["default"];
  return column;
}

}  // namespace

std::optional<PartitionRequest> build_partition_settings(DriverRun& run, const Json& partitions_config,
                                                         const Json& discovered_columns, const Json& source_table_id,
                                                         const std::string& table_name) {
  const PartitionConfig config = parse_partitions_config(partitions_config, run.req.max_logical_partitions);
  // Checked before discovery, so tables without a partitions setting log nothing.
  if (config.column.empty()) return std::nullopt;
  const std::string table_label = run.req.source_schema + "." + table_name;
  if (!discovered_columns.is_array() || discovered_columns.empty()) {
    log_warning(fmt::format("Partition column '{}' requested for {} but no columns were discovered", config.column,
                            table_label));
    return std::nullopt;
  }
  const std::string name = trim(config.column);
  // The emptiness test above ran on untrimmed text, so a column of only spaces is caught here,
  // silently.
  if (name.empty()) return std::nullopt;
  const Json* found = nullptr;
  for (const auto& c : discovered_columns)
    if (c.is_object() && c.contains("name") && c["name"] == Json(name)) {
      found = &c;
      break;
    }
  if (!found) {
    log_warning(fmt::format("Partition column '{}' not found in discovery for {}. Skipping partitionSettings.", name,
                            table_label));
    return std::nullopt;
  }
  PartitionRequest request;
  request.column = partition_column(*found, name, source_table_id, table_label);
  request.max_partitions = config.max_partitions;
  request.source_agent_id = run.req.source_agent_id;
  log_info(fmt::format("Configured partitionSettings for {} on column '{}'", table_label, name));
  return request;
}

// Accepts partitions as an array of partition objects, given directly or under a partition member,
// or as a map whose keys are JSON texts of partitions. Start and end values become text, with null
// shown as None. Ids that read as whole numbers become integers and set the order. Other ids sort
// as 0 and keep their relative order: ids "2", 1, "x" come out as "x", 1, "2"→2.
Json normalize_partitions_answer(const Json& answer) {
  std::vector<Json> contributions;
  if (!answer.is_object() || !answer.contains("partitions")) return Json::array();
  const Json& parts = answer["partitions"];
  if (parts.is_array()) {
    for (const auto& p : parts) {
      if (p.is_object() && p.contains("id") && p.contains("startValue") && p.contains("endValue"))
        contributions.push_back(p);
      else if (p.is_object() && p.contains("partition") && p["partition"].is_object())
        contributions.push_back(p["partition"]);
    }
  } else if (parts.is_object()) {
    for (auto it = parts.begin(); it != parts.end(); ++it) {
      Json key;
      try {
        key = parse_json(it.key());
      } catch (const JsonParseError&) {
        // An undecodable key is skipped rather than failing the whole answer.
        log_debug("Unable to decode partition key: " + it.key());
        continue;
      }
      contributions.push_back(std::move(key));
    }
  }
  std::vector<std::pair<long long, Json>> partitions;
  for (const auto& c : contributions) {
    // Contributions lacking startValue or endValue are dropped here, including decoded map keys.
    if (!c.is_object() || !c.contains("startValue") || !c.contains("endValue")) continue;
    Json p = Json::object();
    const Json id = c.value("id", Json());
    // Boolean ids are kept as they are and sort as 0, since whole_number would otherwise turn true
    // into 1.
    const auto as_int = id.is_boolean() ? std::nullopt : whole_number(id);
    p["id"] = as_int ? Json(*as_int) : id;
    p["startValue"] = shown(c["startValue"]);
    p["endValue"] = shown(c["endValue"]);
    partitions.emplace_back(as_int.value_or(0), std::move(p));
  }
  std::stable_sort(partitions.begin(), partitions.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& [_, p] : partitions) out.push_back(std::move(p));
  return out;
}

}  // namespace qv
