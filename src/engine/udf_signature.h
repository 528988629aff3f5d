// Bringing the onChange entry point of a user-defined function to the
// signature the connected hub compiles: from hub version 2.3 onChange takes
// (newValues, oldValues, operation, isSnapshot, logger), before it the same
// without isSnapshot. Only the declaration's parameter list is rewritten;
// comments, string literals and calls are never touched. A pure text
// transformation (no input or output, no state); thread-safe.
#pragma once
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "engine/udf_source_scan.h"

namespace qv {

inline constexpr const char* kUdfMethodName = "onChange";
inline constexpr const char* kIsSnapshotParameter = "isSnapshot";
inline constexpr int kIsSnapshotMinMajor = 2;
inline constexpr int kIsSnapshotMinMinor = 3;

// A source that cannot be adapted safely; the message tells the operator
// what to change.
struct UdfSignatureError : Error {
  using Error::Error;
};

struct SignatureAdaptation {
  std::string code;                 // the source to compile
  bool changed = false;
  std::optional<std::string> note;  // what was done, or why nothing was
};

struct VantorVersion {
  long major = 0, minor = 0, patch = 0;
};

// The hub's version answer: a text such as "2.3.0.0 - build 7a328c2",
// possibly in JSON quotes, or a map read through "version", else
// "appVersion". Absent when unreadable ("NA", "2.3", "V2.3.0", not text).
std::optional<VantorVersion> parse_vantor_version(const Json& raw);
// True for 2.3 and later, and for an unreadable version.
bool vantor_supports_is_snapshot(const Json& raw_version);

// The declaration texts quoted in refusals, per language.
std::string expected_declaration(UdfLanguage language);
std::string previous_declaration(UdfLanguage language);

// `udf_type` compared in lower case must be "java" or "kotlin"; any other
// language is left as is with a note. Both raise UdfSignatureError when the
// entry point is ambiguous or the source uses isSnapshot in a way that the
// rewrite would break.
SignatureAdaptation add_is_snapshot_parameter(const std::string& code, const std::string& udf_type,
                                              const std::string& udf_name = "UDF");
SignatureAdaptation remove_is_snapshot_parameter(const std::string& code, const std::string& udf_type,
                                                 const std::string& udf_name = "UDF");
// The add operation when the hub takes isSnapshot, else the remove one.
SignatureAdaptation adapt_udf_signature(const std::string& code, const std::string& udf_type,
                                        bool supports_is_snapshot, const std::string& udf_name = "UDF");

}  // namespace qv
