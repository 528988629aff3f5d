/*
 * Helpers that read loosely typed hub JSON in one consistent way: as text, as a whole number, by
 * truth, or through member lookups that never throw. member and first_of return a reference to one
 * shared static null for absent keys, so lookups can be chained, as in member(member(x, "a"),
 * "b"), on any value. append_new_member writes into an insertion-ordered object without checking
 * for duplicates.
 */
#include "package/field_reading.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "core/text.h"

namespace qv::package {

std::string text_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    // Booleans become "True"/"False" and null "None", so an id of true compares equal to the text
    // "True".
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::null: return "None";
    case Json::value_t::number_integer: return std::to_string(value.get<long long>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<unsigned long long>());
    // Floats and containers go through dump, with invalid UTF-8 replaced instead of throwing; a
    // float such as 2.5 yields "2.5".
    default: return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

std::optional<long long> whole_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer: return value.get<long long>();
    case Json::value_t::number_unsigned: return static_cast<long long>(value.get<unsigned long long>());
    case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_float: {
      double d = value.get<double>();
      if (!std::isfinite(d)) return std::nullopt;
      // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2; NaN and infinities give none.
      return static_cast<long long>(std::trunc(d));
    }
    case Json::value_t::string: {
      std::string t = trim(value.get<std::string>());
      // A leading '+' is dropped because from_chars accepts only '-': " +42 " trims to "+42", then
      // becomes "42" and gives 42.
      if (!t.empty() && t[0] == '+') t.erase(0, 1);
      long long n = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // The whole text must be consumed: "12abc" stops at 'a' and gives none; an out-of-range
      // value sets ec and gives none, and so does text that is empty after trimming.
      if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
      return n;
    }
    default: return std::nullopt;
  }
}

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<long long>() != 0;
    case Json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    // The remaining types, such as binary, count as true.
    default: return true;
  }
}

namespace {
const Json& null_json() {
  // One static null shared by every lookup, so member can return a reference for absent keys that
  // outlives the call.
  static const Json kNull;
  return kNull;
}
}  // namespace

const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) return null_json();
  auto it = object.find(key);
  return it == object.end() ? null_json() : *it;
}

const Json& first_of(const Json& object, const char* first, const char* second) {
  const Json& a = member(object, first);
  // Only null falls through: a present false, 0 or "" in `first` is returned instead of `second`.
  return a.is_null() ? member(object, second) : a;
}

bool has_text(const Json& object, const char* key) {
  const Json& v = member(object, key);
  return v.is_string() && !v.get_ref<const std::string&>().empty();
}

std::string text_member(const Json& object, const char* key) {
  // A missing member, a non-string and an empty string all give "", so has_text is needed to tell
  // them apart.
  return has_text(object, key) ? member(object, key).get<std::string>() : std::string();
}

const Json* nonempty_list(const Json& object, const char* key) {
  const Json& v = member(object, key);
  return v.is_array() && !v.empty() ? &v : nullptr;
}

void append_new_member(Json& object, std::string key, Json value) {
  // A non-object target is replaced by an empty object, and its old value is lost.
  if (!object.is_object()) object = Json::object();
  auto& map = object.get_ref<Json::object_t&>();
  // ordered_map is a vector of pairs: append without its linear search.
  using Base = std::vector<std::pair<const std::string, Json>, Json::object_t::allocator_type>;
  // No duplicate check is made: appending a key that already exists leaves two members of that
  // name.
  static_cast<Base&>(map).emplace_back(std::move(key), std::move(value));
}

}  // namespace qv::package
