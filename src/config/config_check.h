// Checking a tables-list document against its format before it is used:
// syntax errors, unknown keys (with a suggestion for near misses), values of
// the wrong type, and the mistakes that make entity creation silently do less
// than the writer meant (a columns list that selects nothing, a filter clause
// that is skipped, a schedule without timing, ...).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "config/config_check_findings.h"
#include "yaml/yaml.h"

namespace qv {

// Checks YAML text; syntax errors become a single finding.
std::vector<Finding> check_config_text(std::string_view text, const std::string& file_name);
// Checks a document already read with its marks. Findings are ordered by position.
std::vector<Finding> check_config_document(const YamlDocument& document,
                                           const std::string& file_name);
// The same checks, the findings kept compactly (config_check_findings.h):
// for documents with very many findings.
FindingList check_config_list(std::string_view text);
FindingList check_config_list(const YamlDocument& document);

// The key of `known` that `key` most likely meant: same letters in another
// case, or at most one edit away (two for keys longer than six characters).
// Empty when nothing is close.
std::string suggest_key(std::string_view key, const std::vector<std::string>& known);

}  // namespace qv
