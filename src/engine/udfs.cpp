/*
 * Takes each function definition of a table through lookup, reading, signature adaptation and
 * compilation on the hub, logging each stage and rethrowing failures.
 * handle_udf_function_definition skips empty entries and passes the others to
 * check_and_compile_udf_function, which validates the name and type, finds the file or throws
 * UdfFileNotFound with a how-to message, then calls compile_found_source. That function reads the
 * file, adapts the onChange signature to the decision of vantor_udfs_take_is_snapshot, and then
 * either records the function in the plan or sends it for compilation. The isSnapshot decision is
 * cached per hub base URL in a process-wide map under one mutex.
 */
#include "engine/udfs.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/udf_signature.h"
#include "hub/functions_api.h"
#include "log/log.h"

namespace qv {
namespace {

// Hub base URL -> whether its UDFs take isSnapshot. Never emptied: a hub
// upgraded while the process runs keeps its first answer.
struct SignatureDecisions {
  // Guards by_url; vantor_udfs_take_is_snapshot holds it through the version request.
  std::mutex mutex;
  std::map<std::string, bool> by_url;
};

SignatureDecisions& decisions() {
  // Built once on first use; the language guarantees that concurrent first calls initialize it
  // only once.
  static SignatureDecisions d;
  return d;
}

std::string hub_key(const HubSession& hub) {
  // The session's own client supplies the key; sessions without a client use the default client's
  // base URL and therefore share one entry.
  if (hub.client) return hub.client->base_url();
  return vantor_client()->base_url();
}

std::string answer_text(const Json& answer) {
  // Formats the version answer for the log: null prints as None, a string in single quotes,
  // anything else as masked JSON.
  if (answer.is_null()) return "None";
  if (answer.is_string()) return "'" + answer.get<std::string>() + "'";
  return masked_json_text(answer);
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é1" is 3 bytes and gives 2.
std::size_t character_count(const std::string& text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string text_of(const Json& definition, const char* key) {
  // A non-object definition, a missing key or a null value all give "", which the caller treats as
  // no name or as an unsupported type.
  if (!definition.is_object() || !definition.contains(key) || definition[key].is_null()) return "";
  return scalar_text(definition[key]);
}

bool is_empty_definition(const Json& d) {
  // Null, an empty object or array, and an empty string count as empty; other values such as 0 or
  // false go on and fail in check_and_compile_udf_function for lack of a name.
  return d.is_null() || ((d.is_object() || d.is_array()) && d.empty()) || (d.is_string() && d.get<std::string>().empty());
}

std::string missing_file_message(const UdfContext& context, const std::string& table_name,
                                 const std::string& udf_name, const std::string& udf_type,
                                 const std::string& expected) {
  // The suggested folder is the function-source folder when one is set, else the workspace root;
  // the "Searched in" list comes from udf_searched_folders_for_message instead.
  const std::string place =
      context.folders.udf_path.empty() ? context.folders.workspace_root : context.folders.udf_path;
  return fmt::format(
      "Missing UDF file for '{}' (table: {}, type: {}). Expected filename: {}. Searched in: {}. To fix this: if you "
      "are importing a pipeline backup that includes UDFs, upload the full backup ZIP file (not just the YAML) "
      "through the Automator upload interface \xe2\x80\x94 the ZIP bundles the UDF source files automatically. "
      "Alternatively, place '{}' manually in: {}",
      udf_name, table_name, udf_type, expected, join(udf_searched_folders_for_message(context.folders), ", "),
      expected, place);
}

// Read, adapt and compile one found source.
void compile_found_source(const UdfContext& context, const std::string& path, const std::string& udf_name,
                          const std::string& udf_type) {
  std::string code;
  try {
    // A read failure is logged here with the path and rethrown unchanged, so the callers' handlers
    // log it again with the function and table names.
    code = read_udf_source(path);
  } catch (const std::exception& e) {
    log_exception("Could not read UDF file " + path, e);
    throw;
  }
  log_debug(fmt::format("Read {} characters from UDF file", character_count(code)));
  // Adaptation also runs in plan mode, so signature errors and the hub version request happen
  // before the plan check.
  const std::string adapted = adapt_udf_code_for_vantor(context.hub, code, udf_type, udf_name);
  // In plan mode the function is only recorded; nothing is sent to the hub for compilation.
  if (context.plan) {
    context.plan->add_function(udf_name);
    log_info(fmt::format("Plan: function {} would be compiled", udf_name));
    return;
  }
  compile_udf_function(context.hub, context.pipeline_id, adapted, udf_type, udf_name);
}

}  // namespace

bool vantor_udfs_take_is_snapshot(const HubSession& hub) {
  SignatureDecisions& d = decisions();
  const std::string key = hub_key(hub);
  // Held across the version request, so that each hub is asked once.
  std::lock_guard<std::mutex> lock(d.mutex);
  // The lock is shared by all hubs, so while one hub's version is being fetched, lookups for every
  // other hub wait too.
  if (auto it = d.by_url.find(key); it != d.by_url.end()) return it->second;
  Json answer;
  try {
    // A failed request is only logged, and answer stays null. The null is passed to
    // vantor_supports_is_snapshot, and the result is cached like any other, so that hub is not
    // asked again.
    answer = get_vantor_version(hub);
  } catch (const std::exception& e) {
    log_warning(fmt::format("Could not read the Vantor version ({}); assuming UDFs take isSnapshot (Quorvia 2.3+)",
                            e.what()));
  }
  const bool decision = vantor_supports_is_snapshot(answer);
  log_info("Vantor version " + answer_text(answer) + ": UDF onChange signature " + (decision ? "with" : "without") +
           " isSnapshot");
  d.by_url[key] = decision;
  return decision;
}

void forget_udf_signature_decisions() {
  SignatureDecisions& d = decisions();
  std::lock_guard<std::mutex> lock(d.mutex);
  // Clears under the same lock, so a clear waits for any version request in progress.
  d.by_url.clear();
}

std::string adapt_udf_code_for_vantor(const HubSession& hub, const std::string& code, const std::string& udf_type,
                                      const std::string& udf_name) {
  const SignatureAdaptation adaptation =
      adapt_udf_signature(code, udf_type, vantor_udfs_take_is_snapshot(hub), udf_name);
  // A note that comes with a change is logged as info, and a note without a change as a warning;
  // without a note nothing is logged. The returned code is used in every case.
  if (adaptation.changed && adaptation.note)
    log_info("UDF '" + udf_name + "': " + *adaptation.note);
  else if (adaptation.note)
    log_warning("UDF '" + udf_name + "': " + *adaptation.note);
  return adaptation.code;
}

Json compile_udf_function(const HubSession& hub, const std::string& pipeline_id, const std::string& source,
                          const std::string& udf_type, const std::string& udf_name) {
  log_info(fmt::format("Compiling UDF function for entity {} (type: {})", udf_name, udf_type));
  // The debug log shows the request with the source base64-encoded rather than as text.
  log_debug("Compile UDF function request: " +
            to_json_text(Json{{"code", base64_encode(source)}, {"type", udf_type}, {"udfName", udf_name}}));
  try {
    // The hub's answer is returned as is; an error is logged with the function name and rethrown.
    Json answer = compile_mapping_function(hub, pipeline_id, source, udf_type, udf_name);
    log_info("Successfully compiled UDF function for entity " + udf_name);
    return answer;
  } catch (const std::exception& e) {
    log_error(fmt::format("Failed to compile UDF function for entity {}: {}", udf_name, e.what()));
    throw;
  }
}

void check_and_compile_udf_function(const UdfContext& context, const std::string& table_name,
                                    const Json& udf_definition) {
  const std::string udf_name = text_of(udf_definition, "name");
  const std::string udf_type = text_of(udf_definition, "type");
  // The name is checked before the type, so that the type error can name the function.
  if (udf_name.empty()) throw Error("UDF definition " + masked_json_text(udf_definition) + " has no name");
  if (udf_type != "Java" && udf_type != "Kotlin")
    throw Error(fmt::format("Unsupported UDF type '{}' for UDF '{}': expected 'Java' or 'Kotlin'", udf_type,
                            udf_name));
  log_info(fmt::format("Processing UDF '{}' for table {} (type: {})...", udf_name, table_name, udf_type));
  const std::string expected = udf_name + udf_file_extension(udf_type);
  // The lookup builds the file name itself from name and type; expected is used only in the
  // message. A name that is not a plain file name also ends up without a path here, after the
  // lookup's warning.
  const auto path = find_udf_definition_in_path(context.folders, udf_name, udf_type);
  if (!path) {
    const std::string message = missing_file_message(context, table_name, udf_name, udf_type, expected);
    log_error(message);
    throw UdfFileNotFound(message);
  }
  log_info("Found UDF file at: " + *path);
  try {
    compile_found_source(context, *path, udf_name, udf_type);
    log_info(fmt::format("Successfully processed UDF '{}' for table {}", udf_name, table_name));
  } catch (const std::exception& e) {
    log_error(fmt::format("Failed to process UDF '{}' for table {}: {}", udf_name, table_name, e.what()));
    throw;
  }
}

void handle_udf_function_definition(const UdfContext& context, const std::string& table_name, const Json& udfs) {
  log_info("Checking UDF definitions for table " + table_name);
  log_debug("Available UDF list: " + masked_json_text(udfs));
  // A value that is not an array, such as an object or null, is treated like an empty list.
  if (!udfs.is_array() || udfs.empty()) {
    log_debug("No UDF definitions found for table " + table_name);
    return;
  }
  for (const auto& definition : udfs) {
    if (is_empty_definition(definition)) {
      log_warning("Empty UDF definition found for table " + table_name);
      continue;
    }
    log_info("Processing UDF definition: " + masked_json_text(definition));
    try {
      // A failure is logged at each level it passes through (read, function, definition) and then
      // rethrown, which leaves the remaining definitions unprocessed.
      check_and_compile_udf_function(context, table_name, definition);
    } catch (const std::exception& e) {
      log_error(fmt::format("Failed to process UDF definition {} for table {}: {}", masked_json_text(definition),
                            table_name, e.what()));
      throw;
    }
  }
}

}  // namespace qv
