/*
 * Checks name lengths against limits::kMaxNameBytes, shortens names for messages, and reports a
 * skipped item both as a printed warning and in the statistics.
 */
#include "dbmoto/name_checks.h"

#include <fmt/format.h>

#include "core/limits.h"
#include "dbmoto/print_batch.h"
#include "yaml/yaml.h"

namespace qv::dbmoto {

std::optional<std::string> overlong_name(std::initializer_list<LabelledName> names) {
  for (const LabelledName& n : names) {
    // Only the first overlong name in list order is reported; the names after it are not checked.
    if (n.name.size() > limits::kMaxNameBytes) {
      return fmt::format("its {} is {} bytes long, more than {}", n.label, n.name.size(), limits::kMaxNameBytes);
    }
  }
  return std::nullopt;
}

std::string shown_name(std::string_view name) {
  constexpr std::size_t kShown = 60;
  if (name.size() <= kShown) return yaml_comment_text(name);
  // Backs up from byte 60 over continuation bytes so the cut falls before a lead byte: if bytes 59
  // and 60 form one two-byte character, cut becomes 59 and both are dropped.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return yaml_comment_text(name.substr(0, cut)) + "...";
}

void warn_skipped(ConversionStats& stats, PrintBatch& out, const std::string& what, const std::string& reason) {
  std::string text = "Skipped " + what + ": " + reason;
  out.line("Warning: " + text);
  stats.warnings.push_back(std::move(text));
}

}  // namespace qv::dbmoto
