/*
 * Sends mapping-function requests under a base path that ends in '/', so action names and function
 * names are appended directly; it also fetches the hub version.
 */
#include "hub/functions_api.h"

#include "core/text.h"
#include "hub/hub_paths.h"

namespace qv {
namespace {

std::string functions_path(const std::string& pipeline_id) {
  return hub_paths::pipeline(pipeline_id) + "/config/entities/mapping-functions/";
}

}  // namespace

Json compile_mapping_function(const HubSession& hub, const std::string& pipeline_id, const std::string& source,
                              const std::string& type, const std::string& udf_name) {
  RequestOptions options;
  // The source is sent Base64-encoded under code; type and udfName go as given, unchecked.
  options.body = Json{{"code", base64_encode(source)}, {"type", type}, {"udfName", udf_name}};
  return fetch_vantor(hub, functions_path(pipeline_id) + "compile-mapping-function", "POST", options);
}

Json get_mapping_function(const HubSession& hub, const std::string& pipeline_id, const std::string& udf_name) {
  // Unlike get_mapping_function_code, the name is appended unencoded, so characters such as '/' or
  // '?' in it keep their meaning in the URL.
  return fetch_vantor(hub, functions_path(pipeline_id) + udf_name);
}

Json get_mapping_function_code(const HubSession& hub, const std::string& pipeline_id,
                               const std::string& udf_name) {
  return fetch_vantor(hub, functions_path(pipeline_id) + url_encode_segment(udf_name));
}

// The version path is at the hub root, not under a pipeline.
Json get_vantor_version(const HubSession& hub) { return fetch_vantor(hub, "/version"); }

}  // namespace qv
