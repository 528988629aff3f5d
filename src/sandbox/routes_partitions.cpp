// Logical partitions of an entity's source table, computed over synthetic
// data of the partition column's type.
#include <fmt/format.h>

#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

enum class Kind { Number, Date, Timestamp, Text };

Kind kind_of(const std::string& data_type) {
  std::string t = to_lower(data_type);
  if (t.find("timestamp") != std::string::npos || t.find("datetime") != std::string::npos) return Kind::Timestamp;
  for (const char* w : {"date", "time"})
    if (t.find(w) != std::string::npos) return Kind::Date;
  for (const char* w : {"int", "num", "dec", "long", "double", "float", "real", "money", "short", "serial"})
    if (t.find(w) != std::string::npos) return Kind::Number;
  return Kind::Text;
}

// The largest key value the synthetic table holds for a numeric column: a
// small-integer column holds few rows, a big-integer one many.
long number_span(const std::string& data_type) {
  std::string t = to_lower(data_type);
  if (t.find("small") != std::string::npos || t.find("short") != std::string::npos || t.find("tiny") != std::string::npos)
    return 32000;
  if (t.find("big") != std::string::npos || t.find("long") != std::string::npos) return 250000000;
  return 2000000;
}

std::string day_text(long day_number) {
  // Civil date from days since 1970-01-01.
  long z = day_number + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp < 10 ? mp + 3 : mp - 9;
  return fmt::format("{:04d}-{:02d}-{:02d}", y + (m <= 2), m, d);
}

// Equal ranges over the column's synthetic values: whole numbers from 1,
// days of 2020-2024 (timestamps from midnight to the last second of a day),
// or initial letters for texts.
Json partitions_for(Kind kind, int count, const std::string& data_type) {
  Json out = Json::array();
  for (int i = 0; i < count; ++i) {
    Json start, end;
    if (kind == Kind::Number) {
      const long span = number_span(data_type);
      start = 1 + span * i / count;
      end = span * (i + 1) / count;
    } else if (kind == Kind::Date || kind == Kind::Timestamp) {
      const long first = 18262, last = 20088;  // 2020-01-01 .. 2024-12-31
      start = day_text(first + (last - first) * i / count);
      end = day_text(first + (last - first) * (i + 1) / count - (i + 1 < count ? 1 : 0));
      if (kind == Kind::Timestamp) {
        start = start.get<std::string>() + " 00:00:00";
        end = end.get<std::string>() + " 23:59:59";
      }
    } else {
      const int letters = 26;
      start = std::string(1, static_cast<char>('A' + letters * i / count));
      end = std::string(1, static_cast<char>('A' + letters * (i + 1) / count - 1)) + "~";
    }
    out.push_back({{"id", i + 1}, {"startValue", start}, {"endValue", end}});
  }
  return out;
}

// Answer forms through the "partitionsForm" switch: "list" (default),
// "wrapped" (elements {"partition": {...}}), "keys" (a map keyed by the JSON
// text of each partition) or "empty". At most "partitionsAvailable"
// (default 8) partitions exist. "partitionIdsAsText" answers ids "p1", "p2"...
HubResponse compute_partitions(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  bool known = false;
  for (const auto& e : p["entities"])
    known = known || (e["entityId"].is_string() && e["entityId"] == req.param("entity_id"));
  if (!known) throw HubError(404, "Entity with id " + req.param("entity_id") + " not found");
  if (!req.json.is_object() || !req.json.contains("column") || !req.json["column"].is_object())
    throw HubError(400, "Expected {maxPartitionsNumber, column}");
  const Json& max = req.json.value("maxPartitionsNumber", Json(nullptr));
  if (!max.is_number_integer() || max.get<long>() < 1)
    throw HubError(400, "maxPartitionsNumber must be an integer of at least 1");
  std::string type = req.json["column"].value("dataType", std::string());
  int count = static_cast<int>(std::min<long>(max.get<long>(), s.settings.value("partitionsAvailable", 8L)));
  Json parts = partitions_for(kind_of(type), count, type);
  if (s.settings.value("partitionIdsAsText", false))
    for (auto& part : parts) part["id"] = "p" + std::to_string(part["id"].get<int>());
  std::string form = s.settings.value("partitionsForm", std::string("list"));
  if (form == "empty") return HubResponse::json({{"partitions", Json::array()}});
  if (form == "wrapped") {
    Json wrapped = Json::array();
    for (const auto& part : parts) wrapped.push_back({{"partition", part}});
    return HubResponse::json({{"partitions", wrapped}});
  }
  if (form == "keys") {
    Json keyed = Json::object();
    for (const auto& part : parts) keyed[to_json_text(part)] = 1000;
    return HubResponse::json({{"partitions", keyed}});
  }
  return HubResponse::json({{"partitions", parts}});
}

}  // namespace

void add_partition_routes(Router& r) {
  r.add("POST", "/pipelines/{pipeline_id}/config/entities/{entity_id}/compute-logical-partitions",
        compute_partitions);
}

}  // namespace qv::sandbox
