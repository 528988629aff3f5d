// Shared pieces of the import tests: the services a package import needs,
// made of the real engine (entity creation and function compilation against
// the hub of the session), the hub's writes out of its request journal, and
// small archives built from (name, text) pairs.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "app/temp_dir.h"
#include "core/json.h"
#include "hub/hub_session.h"
#include "package/package_import.h"

namespace qv::test {

// Session folders are made below `workspace`.
qv::package::PackageImportServices engine_import_services(const qv::HubSession& hub, const TempDir& workspace);

// The journal's requests other than GET, as "METHOD path" (control paths left out).
std::vector<std::string> hub_writes(const qv::Json& journal);

// The bodies of the journal's requests with this method and path.
std::vector<qv::Json> bodies_of(const qv::Json& journal, const std::string& method, const std::string& path);

// An archive of the entries, in order.
std::string archive(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace qv::test
