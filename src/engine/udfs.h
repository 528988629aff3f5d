// User-defined functions of table entries: each named function's source is
// found (udf_sources.h), its onChange signature brought to what the hub
// compiles (udf_signature.h), and the hub asked to compile it for the
// pipeline. Whether a hub takes isSnapshot is asked once per hub base URL and
// kept for the life of the process (a cache guarded by a mutex); everything
// else works on the values it is given. Thread-safe.
#pragma once
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "engine/run_plan.h"
#include "engine/udf_sources.h"
#include "hub/hub_session.h"

namespace qv {

// What the function steps of one call work with.
struct UdfContext {
  HubSession hub;
  std::string pipeline_id;
  UdfSearchFolders folders;
  RunPlan* plan = nullptr;  // plan mode: functions are recorded, not compiled
};

// The connected hub compiles onChange with isSnapshot (version 2.3 or later,
// or a version it cannot tell). Asks GET /version once per base URL.
bool vantor_udfs_take_is_snapshot(const HubSession& hub);

// Forgets every hub's answer, so that the next call asks again (tests that
// change a hub's version, a hub replaced behind the same address).
void forget_udf_signature_decisions();

// The source with the hub's signature; UdfSignatureError passes through.
std::string adapt_udf_code_for_vantor(const HubSession& hub, const std::string& code, const std::string& udf_type,
                                      const std::string& udf_name);

// POST of the compile request; logs and re-raises a hub error.
Json compile_udf_function(const HubSession& hub, const std::string& pipeline_id, const std::string& source,
                          const std::string& udf_type, const std::string& udf_name);

// One definition {name, type}: find, read, adapt and compile. Throws on any
// failure (qv::UdfFileNotFound for a missing source).
void check_and_compile_udf_function(const UdfContext& context, const std::string& table_name,
                                    const Json& udf_definition);

// Every definition of a table's `udf` list, in order; the first failure is
// raised and the later definitions are not processed.
void handle_udf_function_definition(const UdfContext& context, const std::string& table_name, const Json& udfs);

// No source file was found for a function.
struct UdfFileNotFound : Error {
  using Error::Error;
};

}  // namespace qv
