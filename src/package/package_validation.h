// The check of a configuration package before import (validate-all): the
// same refusals as the import, then a report of its agents and, per pipeline
// document, the pipeline it would create and the schema pairs found. Only
// reads the hub (its pipeline names); nothing is created or changed there.
// Thread-safe (stateless; writes document copies into the given folder).
#pragma once
#include <set>
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv::package {

struct ValidationReport {
  bool success = false;  // no problem found
  std::string message;   // the report's lines
};

// `documents_folder`: where document copies are written (created when
// missing). Throws PackageRefused for the refusals, qv::Error for an
// unexpected failure.
ValidationReport validate_package(const HubSession& hub, const std::string& zip_bytes,
                                  const std::string& documents_folder);

// The first of base, "{base} (restored)", "{base} (restored 2)", ... not in
// `taken`.
std::string free_restored_name(const std::string& base, const std::set<std::string>& taken);

// Writes `text` to a new, uniquely named ".yaml" file in `folder` (created
// when missing) and returns its path. Throws on failure.
std::string write_document_copy(const std::string& folder, const std::string& text);

}  // namespace qv::package
