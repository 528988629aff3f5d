// The arguments of one tool call, read by name with the tool's defaults. A
// missing required argument or one of the wrong type raises ArgumentError,
// which the tool server answers as an "ERROR: " result naming the argument.
// Identifiers may come as text or as whole numbers. Not thread-safe (one
// call's view of its own arguments).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace qv::mcp {

struct ArgumentError : Error {
  using Error::Error;
};

class ToolArguments {
 public:
  explicit ToolArguments(Json arguments);  // an object (null counts as empty)

  // A required identifier or text: a non-empty string, or a whole number.
  std::string text(const std::string& name) const;
  // An optional text; "" when absent or null.
  std::string optional_text(const std::string& name) const;
  long integer(const std::string& name, long fallback) const;
  bool flag(const std::string& name, bool fallback) const;
  // A list of identifiers; absent or null is an empty list.
  std::vector<std::string> text_list(const std::string& name) const;
  // A required list (may be empty) of identifiers.
  std::vector<std::string> required_text_list(const std::string& name) const;
  // A required list of maps.
  Json map_list(const std::string& name) const;
  // One of `choices` after upper-casing; `fallback` when absent.
  std::string choice(const std::string& name, const std::vector<std::string>& choices,
                     const std::optional<std::string>& fallback = std::nullopt) const;
  // A list whose items are each one of `choices` (upper-cased); absent: empty.
  std::vector<std::string> choice_list(const std::string& name, const std::vector<std::string>& choices) const;

  bool has(const std::string& name) const;
  const Json& raw() const { return args_; }

 private:
  const Json* find(const std::string& name) const;
  std::vector<std::string> read_text_list(const std::string& name, const Json& value) const;
  Json args_;
};

}  // namespace qv::mcp
