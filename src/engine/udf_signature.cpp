/*
 * Rewrites the parameter list of the single onChange entry point to fit the hub. Adding inserts
 * the flag before the logger, and removing cuts it out. Both steps analyse the blanked copy, which
 * keeps the source's length, so its offsets splice the original code. A source that already has
 * the target signature is returned unchanged without a note. Several candidates, or an isSnapshot
 * the rewrite would collide with or strand, raise UdfSignatureError.
 */
#include "engine/udf_signature.h"

#include <charconv>
#include <regex>

#include <fmt/format.h>

#include "core/text.h"
#include "engine/udf_declarations.h"

namespace qv {
namespace {

// Case-insensitive, so "Java" and "KOTLIN" are accepted.
std::optional<UdfLanguage> language_of(const std::string& udf_type) {
  const std::string t = to_lower(udf_type);
  if (t == "java") return UdfLanguage::Java;
  if (t == "kotlin") return UdfLanguage::Kotlin;
  return std::nullopt;
}

SignatureAdaptation left_as_is(const std::string& code, std::optional<std::string> note) {
  return SignatureAdaptation{code, false, std::move(note)};
}

SignatureAdaptation unsupported(const std::string& code, const std::string& udf_type) {
  return left_as_is(code, udf_type + " UDFs are not compiled; signature left as is");
}

// A decimal number; saturates instead of overflowing.
long version_number(const std::string& digits) {
  long value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc::result_out_of_range ? std::numeric_limits<long>::max() : value;
}

[[noreturn]] void ambiguous(const std::string& udf_name, std::size_t count, const char* which) {
  throw UdfSignatureError(fmt::format(
      "UDF '{}' declares {} onChange methods with the {} signature, and which one Quorvia calls cannot be told "
      "apart. Keep a single onChange entry point.",
      udf_name, count, which));
}

}  // namespace

// "version" wins when it is present and not null. Otherwise "appVersion" is used even if it is
// null, which then fails the string test. A map with neither key stays a map and yields nullopt.
std::optional<VantorVersion> parse_vantor_version(const Json& raw) {
  const Json* value = &raw;
  if (raw.is_object()) {
    if (raw.contains("version") && !raw["version"].is_null())
      value = &raw["version"];
    else if (raw.contains("appVersion"))
      value = &raw["appVersion"];
  }
  if (!value->is_string()) return std::nullopt;
  std::string text = trim(value->get<std::string>());
  while (!text.empty() && text.front() == '"') text.erase(0, 1);
  while (!text.empty() && text.back() == '"') text.pop_back();
  static const std::regex form(R"(^\s*v?(\d+)\.(\d+)\.(\d+)(?:[.\s+\-][\s\S]*)?$)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  return VantorVersion{version_number(m[1]), version_number(m[2]), version_number(m[3])};
}

bool vantor_supports_is_snapshot(const Json& raw_version) {
  const auto v = parse_vantor_version(raw_version);
  if (!v) return true;
  // "2.2.9" gives false, and "2.3.0" and "3.0.0" give true.
  return v->major > kIsSnapshotMinMajor || (v->major == kIsSnapshotMinMajor && v->minor >= kIsSnapshotMinMinor);
}

std::string expected_declaration(UdfLanguage language) {
  return language == UdfLanguage::Java
             ? "public Pair<MappingFunctionOperation, Map<String, Object>> onChange(Map<String, Object> newValues, "
               "Map<String, Object> oldValues, MappingFunctionOperation operation, boolean isSnapshot, Logger logger)"
             : "fun onChange(newValues: Map<String, Any?>, oldValues: Map<String, Any?>, operation: "
               "MappingFunctionOperation, isSnapshot: Boolean, logger: Logger): Pair<MappingFunctionOperation, "
               "Map<String, Any?>?>";
}

std::string previous_declaration(UdfLanguage language) {
  return language == UdfLanguage::Java
             ? "public Pair<MappingFunctionOperation, Map<String, Object>> onChange(Map<String, Object> newValues, "
               "Map<String, Object> oldValues, MappingFunctionOperation operation, Logger logger)"
             : "fun onChange(newValues: Map<String, Any?>, oldValues: Map<String, Any?>, operation: "
               "MappingFunctionOperation, logger: Logger): Pair<MappingFunctionOperation, Map<String, Any?>?>";
}

SignatureAdaptation add_is_snapshot_parameter(const std::string& code, const std::string& udf_type,
                                              const std::string& udf_name) {
  const auto language = language_of(udf_type);
  if (!language) return unsupported(code, udf_type);
  const std::string b = blank_comments_and_literals(code, *language);
  std::vector<udf::Declaration> previous;
  for (auto& d : udf::find_declarations(b, *language)) {
    // One current-signature declaration is enough to return the code untouched, even when previous
    // ones also exist.
    if (udf::is_current(d, *language)) return left_as_is(code, std::nullopt);
    if (udf::is_previous(d)) previous.push_back(std::move(d));
  }
  if (previous.size() > 1) ambiguous(udf_name, previous.size(), "previous");
  if (previous.empty())
    return left_as_is(code,
                      "no onChange declaration with the previous signature (newValues, oldValues, operation, logger) "
                      "was found; source left as is");
  const udf::Declaration& d = previous.front();
  const auto body = udf::declaration_body(b, d, *language);
  for (std::size_t pos : udf::is_snapshot_occurrences(b)) {
    // An isSnapshot inside the declaration's own parentheses is not checked. Inside the body only
    // a bare use clashes; anywhere else, and everywhere when there is no body, only a class member
    // clashes.
    if (pos >= d.open && pos <= d.close) continue;
    const bool clash = body && body->contains(pos) ? udf::is_bare_use(b, pos, *language)
                                                   : udf::is_class_member(b, pos, d, *language);
    if (clash)
      throw UdfSignatureError(
          "UDF '" + udf_name +
          "' is written for the previous onChange signature and already uses its own variable named 'isSnapshot' (a "
          "field/property of the class, or a variable in the body of onChange). From Quorvia 2.3 'isSnapshot' is the "
          "onChange parameter that tells whether the row comes from the snapshot, so the bootstrapper cannot add it "
          "for you. Rename your variable and declare the method as: " +
          expected_declaration(*language));
  }
  const std::size_t logger = d.parameters[3].start;
  // The comma is searched in the blanked copy, so commas in comments between parameters are not
  // found. The spacing after it is reused: "operation,\n    Logger logger" becomes "operation,\n
  // boolean isSnapshot,\n    Logger logger".
  const std::size_t comma = b.rfind(',', logger);
  std::string spacing = b.substr(comma + 1, logger - comma - 1);
  if (!trim(spacing).empty()) spacing = " ";
  const std::string parameter = *language == UdfLanguage::Java ? "boolean isSnapshot" : "isSnapshot: Boolean";
  return SignatureAdaptation{code.substr(0, logger) + parameter + "," + spacing + code.substr(logger), true,
                             "added '" + parameter + "' before the logger of onChange (Quorvia 2.3 signature)"};
}

SignatureAdaptation remove_is_snapshot_parameter(const std::string& code, const std::string& udf_type,
                                                 const std::string& udf_name) {
  const auto language = language_of(udf_type);
  if (!language) return unsupported(code, udf_type);
  const std::string b = blank_comments_and_literals(code, *language);
  std::vector<udf::Declaration> current;
  for (auto& d : udf::find_declarations(b, *language)) {
    // A previous-signature declaration anywhere returns the code unchanged.
    if (udf::is_previous(d)) return left_as_is(code, std::nullopt);
    if (udf::is_current(d, *language)) current.push_back(std::move(d));
  }
  if (current.size() > 1) ambiguous(udf_name, current.size(), "current");
  if (current.empty())
    return left_as_is(code, "no onChange declaration with a recognised signature was found; source left as is");
  const udf::Declaration& d = current.front();
  // Only bare uses inside the body block removal; a field named isSnapshot stays valid once the
  // parameter is gone.
  if (const auto body = udf::declaration_body(b, d, *language))
    for (std::size_t pos : udf::is_snapshot_occurrences(b))
      if (body->contains(pos) && udf::is_bare_use(b, pos, *language))
        throw UdfSignatureError("UDF '" + udf_name +
                                "' reads 'isSnapshot', which only Vantor 2.3 and later pass to onChange. The target "
                                "Vantor is older: upgrade it, or remove 'isSnapshot' from the UDF and declare the "
                                "method as: " +
                                previous_declaration(*language));
  const udf::Parameter& flag = d.parameters[3];
  const std::string removed = code.substr(flag.start, flag.end - flag.start);
  // Cuts from the flag to the logger's start, taking its comma and blanks too: "operation, boolean
  // isSnapshot, Logger logger" becomes "operation, Logger logger".
  return SignatureAdaptation{code.substr(0, flag.start) + code.substr(d.parameters[4].start), true,
                             "removed '" + removed + "' from onChange (Vantor before 2.3)"};
}

SignatureAdaptation adapt_udf_signature(const std::string& code, const std::string& udf_type,
                                        bool supports_is_snapshot, const std::string& udf_name) {
  return supports_is_snapshot ? add_is_snapshot_parameter(code, udf_type, udf_name)
                              : remove_is_snapshot_parameter(code, udf_type, udf_name);
}

}  // namespace qv
