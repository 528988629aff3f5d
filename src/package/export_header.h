// The provenance header of an exported tables-list document: nine comment
// lines naming the hub, its version, the pipeline and the UTC time of the
// export. Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>

#include "hub/hub_session.h"

namespace qv::package {

struct ExportHeaderFacts {
  std::string vantor_url;
  std::string vantor_version;
  std::string pipeline_id;
  std::string pipeline_name;
  std::string exported_at;  // e.g. 2024-05-01T09:30:00Z
};

// The nine lines, each ended by a line break, and one more line break.
// Values are written so that none of them can end its comment line.
std::string export_header_text(const ExportHeaderFacts& facts);

// The current UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string utc_timestamp();

// The hub's version: GET /version, a text trimmed, a map's version, else
// appVersion, else its text form; "unknown" on failure.
std::string fetch_vantor_version(const HubSession& hub);
// The pipeline's name from GET /pipelines/{id}: its name, else the id; the
// id on failure (logged at debug level with `context`).
std::string fetch_pipeline_name(const HubSession& hub, const std::string& pipeline_id, const std::string& context);

// Reads the facts and composes the header. The hub URL: the one given, else
// the hub session's base URL.
std::string build_export_header(const HubSession& hub, const std::string& pipeline_id,
                                const std::optional<std::string>& vantor_url = std::nullopt);

}  // namespace qv::package
