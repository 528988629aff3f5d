// The document check of `quorvia-config check` applied to an upload: its
// findings named by the file's own name (never its workspace path), the
// pipeline the document names in exportMetadata.pipelineId, and the JSON the
// upload answer carries. Thread-safe (pure functions).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace qv {

struct UploadCheck {
  Json findings = Json::array();  // the first limits::kUploadFindingsShown, in position order
  int errors = 0;                 // of every finding, not only those listed
  int warnings = 0;
  std::optional<std::string> pipeline_id;  // exportMetadata.pipelineId, when the document names one
};

// Checks the text of a configuration; findings name `shown_name`.
UploadCheck check_upload_text(std::string_view text, const std::string& shown_name);
// The same for a stored file; a file that cannot be read is one error.
UploadCheck check_upload_file(const std::string& path, const std::string& shown_name);

// {"fileId", "filename", "configName", "check": {"errors", "warnings",
//  "findings": [{"file", "line", "column", "severity", "message"}, ...]},
//  "pipelineId"}
Json upload_answer(const std::string& file_id, const std::string& filename, const std::string& shown_name,
                   const UploadCheck& check);

}  // namespace qv
