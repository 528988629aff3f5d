/*
 * Turns a configuration upload into check results: the text is parsed as YAML, run through
 * check_config_list, and its findings are counted and listed under the shown name. A parse or read
 * failure becomes a single error finding instead of an exception. upload_answer then wraps the
 * result in the JSON sent back for the upload.
 */
#include "app/upload_check.h"

#include <algorithm>

#include "config/config_check.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/text.h"
#include "yaml/yaml.h"

namespace qv {
namespace {

// Every severity other than Error is reported as "warning".
Json finding_json(const std::string& file, int line, int column, Severity severity, std::string_view message) {
  return Json{{"file", file},
              {"line", line},
              {"column", column},
              {"severity", severity == Severity::Error ? "error" : "warning"},
              {"message", std::string(message)}};
}

void add_list(UploadCheck& out, const FindingList& list, const std::string& shown_name) {
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& item = list[i];
    (item.severity == Severity::Error ? out.errors : out.warnings) += 1;
    if (out.findings.size() < limits::kUploadFindingsShown)
      out.findings.push_back(finding_json(shown_name, item.line, item.column, item.severity, list.message(item)));
  }
}

std::optional<std::string> named_pipeline(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  auto meta = document.find("exportMetadata");
  if (meta == document.end() || !meta->is_object()) return std::nullopt;
  auto id = meta->find("pipelineId");
  if (id == meta->end() || id->is_null() || id->is_object() || id->is_array()) return std::nullopt;
  // A scalar pipelineId that is not text uses its JSON form, so 12 gives "12"; surrounding space
  // is trimmed, and blank text counts as none.
  std::string text = id->is_string() ? id->get<std::string>() : id->dump();
  if (trim(text).empty()) return std::nullopt;
  return trim(text);
}

}  // namespace

UploadCheck check_upload_text(std::string_view text, const std::string& shown_name) {
  UploadCheck out;
  YamlDocument document;
  try {
    document = yaml_read_document(text);
  } catch (const ParseError& e) {
    out.errors = 1;
    // Positions are clamped to at least 1, so a parse error without a usable position points at
    // 1:1.
    out.findings.push_back(
        finding_json(shown_name, std::max(e.line, 1), std::max(e.column, 1), Severity::Error, e.what()));
    return out;
  } catch (const Error& e) {
    out.errors = 1;
    out.findings.push_back(finding_json(shown_name, 1, 1, Severity::Error, e.what()));
    return out;
  }
  add_list(out, check_config_list(document), shown_name);
  // The pipeline is read even when the checks found errors, as long as the text parsed.
  out.pipeline_id = named_pipeline(document.to_json());
  return out;
}

UploadCheck check_upload_file(const std::string& path, const std::string& shown_name) {
  std::string text;
  try {
    text = read_file(path);
  } catch (const std::exception&) {
    UploadCheck out;
    out.errors = 1;
    // The message leaves out the path, so the stored location never reaches the answer.
    out.findings.push_back(finding_json(shown_name, 1, 1, Severity::Error, "the file cannot be read"));
    return out;
  }
  return check_upload_text(text, shown_name);
}

Json upload_answer(const std::string& file_id, const std::string& filename, const std::string& shown_name,
                   const UploadCheck& check) {
  return Json{{"fileId", file_id},
              {"filename", filename},
              {"configName", shown_name},
              {"check", Json{{"errors", check.errors}, {"warnings", check.warnings}, {"findings", check.findings}}},
              {"pipelineId", check.pipeline_id ? Json(*check.pipeline_id) : Json(nullptr)}};
}

}  // namespace qv
