/*
 * Reads typed values out of a tool's argument object and turns every wrong or missing value into
 * an ArgumentError whose message names the argument. Every getter goes through find, which treats
 * an explicit null like an absent key, and the text getters go through identifier_text, so
 * integers are accepted as text. Required getters throw when the argument is missing; optional
 * ones return their fallback or an empty value.
 */
#include "mcp/tool_arguments.h"

#include <climits>

#include "core/text.h"

namespace qv::mcp {
namespace {

// Integers become their decimal text, e.g. 42 gives "42"; floats, booleans, arrays and objects
// give nothing.
std::optional<std::string> identifier_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  return std::nullopt;
}

std::string quoted_choices(const std::vector<std::string>& choices) {
  std::vector<std::string> quoted;
  for (const auto& c : choices) quoted.push_back("'" + c + "'");
  return join(quoted, ", ");
}

}  // namespace

// A null argument set counts as an empty object; any other non-object is refused.
ToolArguments::ToolArguments(Json arguments) : args_(arguments.is_null() ? Json::object() : std::move(arguments)) {
  if (!args_.is_object()) throw ArgumentError("Tool arguments must be an object");
}

const Json* ToolArguments::find(const std::string& name) const {
  auto it = args_.find(name);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool ToolArguments::has(const std::string& name) const { return find(name) != nullptr; }

std::string ToolArguments::text(const std::string& name) const {
  const Json* v = find(name);
  if (!v) throw ArgumentError("Missing required argument '" + name + "'");
  auto text = identifier_text(*v);
  if (!text) throw ArgumentError("Argument '" + name + "' must be a string");
  // An empty string is refused here, though optional_text allows it.
  if (text->empty()) throw ArgumentError("Argument '" + name + "' must not be empty");
  return *text;
}

std::string ToolArguments::optional_text(const std::string& name) const {
  const Json* v = find(name);
  if (!v) return {};
  auto text = identifier_text(*v);
  if (!text) throw ArgumentError("Argument '" + name + "' must be a string");
  return *text;
}

// Whole-valued floats are accepted, e.g. 3.0 gives 3 while 3.5 is refused; unsigned values above
// LONG_MAX are refused as well.
long ToolArguments::integer(const std::string& name, long fallback) const {
  const Json* v = find(name);
  if (!v) return fallback;
  if (v->is_number_integer()) return v->get<long>();
  if (v->is_number_unsigned() && v->get<unsigned long long>() <= static_cast<unsigned long long>(LONG_MAX))
    return static_cast<long>(v->get<unsigned long long>());
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (d == static_cast<double>(static_cast<long>(d))) return static_cast<long>(d);
  }
  throw ArgumentError("Argument '" + name + "' must be an integer");
}

bool ToolArguments::flag(const std::string& name, bool fallback) const {
  const Json* v = find(name);
  if (!v) return fallback;
  // No conversion is done: the string 'true' or the number 1 is refused.
  if (!v->is_boolean()) throw ArgumentError("Argument '" + name + "' must be a boolean");
  return v->get<bool>();
}

std::vector<std::string> ToolArguments::read_text_list(const std::string& name, const Json& value) const {
  if (!value.is_array()) throw ArgumentError("Argument '" + name + "' must be a list of strings");
  std::vector<std::string> out;
  // One bad item refuses the whole list.
  for (const auto& item : value) {
    auto text = identifier_text(item);
    if (!text) throw ArgumentError("Argument '" + name + "' must be a list of strings");
    out.push_back(*text);
  }
  return out;
}

std::vector<std::string> ToolArguments::text_list(const std::string& name) const {
  const Json* v = find(name);
  return v ? read_text_list(name, *v) : std::vector<std::string>{};
}

std::vector<std::string> ToolArguments::required_text_list(const std::string& name) const {
  const Json* v = find(name);
  if (!v) throw ArgumentError("Missing required argument '" + name + "'");
  return read_text_list(name, *v);
}

// Only the shape is checked; the list is returned by value as a copy of the JSON.
Json ToolArguments::map_list(const std::string& name) const {
  const Json* v = find(name);
  if (!v) throw ArgumentError("Missing required argument '" + name + "'");
  if (!v->is_array()) throw ArgumentError("Argument '" + name + "' must be a list of objects");
  for (const auto& item : *v)
    if (!item.is_object()) throw ArgumentError("Argument '" + name + "' must be a list of objects");
  return *v;
}

std::string ToolArguments::choice(const std::string& name, const std::vector<std::string>& choices,
                                  const std::optional<std::string>& fallback) const {
  const Json* v = find(name);
  if (!v) {
    // The fallback is returned as given, without being checked against the choices.
    if (fallback) return *fallback;
    throw ArgumentError("Missing required argument '" + name + "'");
  }
  if (!v->is_string()) throw ArgumentError("Argument '" + name + "' must be one of " + quoted_choices(choices));
  // Matching is case-insensitive because the value is upper-cased, so choices must be listed in
  // upper case; e.g. 'daily' against {'DAILY'} returns 'DAILY'.
  std::string value = to_upper(v->get<std::string>());
  for (const auto& c : choices)
    if (value == c) return value;
  throw ArgumentError("Argument '" + name + "' must be one of " + quoted_choices(choices));
}

std::vector<std::string> ToolArguments::choice_list(const std::string& name,
                                                    const std::vector<std::string>& choices) const {
  std::vector<std::string> out;
  // A missing list gives an empty result; each item is upper-cased and checked as choice does.
  for (auto value : text_list(name)) {
    value = to_upper(value);
    bool known = false;
    for (const auto& c : choices) known = known || value == c;
    if (!known) throw ArgumentError("Argument '" + name + "' may hold only " + quoted_choices(choices));
    out.push_back(value);
  }
  return out;
}

}  // namespace qv::mcp
