#include "hub/entity_stream_reader.h"

#include <vector>

#include "core/limits.h"

namespace qv {
namespace {

// SAX handler: the root list is depth 1; each of its elements is built into
// `element_` (a stack of the containers being filled) and handed over when
// it closes. Duplicate keys keep the last value, as parse_json does.
class EntityStream {
 public:
  explicit EntityStream(const EntityVisitor& each) : each_(each) {}
  Json out = Json::array();

  bool null() { return keep(Json()); }
  bool boolean(bool v) { return keep(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return keep(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return keep(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return keep(Json(v)); }
  bool string(Json::string_t& v) { return keep(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return true; }
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw JsonParseError(e.what(), /*too_deep=*/false);
  }

 private:
  // Places a value in the container being filled; scalars of the root list
  // are not entities and are dropped.
  Json* put(Json value) {
    if (stack_.empty()) return nullptr;
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool keep(Json value) {
    put(std::move(value));
    return true;  // false would stop the parse
  }
  bool open(Json container) {
    if (++depth_ > limits::kJsonMaxDepth)
      throw JsonParseError("JSON nested deeper than " + std::to_string(limits::kJsonMaxDepth) + " levels", true);
    if (depth_ == 2) {
      element_ = std::move(container);
      stack_.push_back(&element_);
    } else if (depth_ > 2) {
      stack_.push_back(put(std::move(container)));
    }
    return true;
  }
  bool close() {
    if (depth_ >= 2) stack_.pop_back();
    if (depth_ == 2) hand_over();
    --depth_;
    return true;
  }
  void hand_over() {
    Json element = std::move(element_);
    element_ = Json();
    if (!element.is_object()) return;
    auto it = element.find("entity");
    if (it != element.end() && it->is_object())
      out.push_back(each_(std::move(*it)));
    else
      out.push_back(each_(std::move(element)));
  }

  const EntityVisitor& each_;
  int depth_ = 0;
  std::string key_;
  Json element_;
  std::vector<Json*> stack_;
};

}  // namespace

Json read_entities_each(std::string_view listing, const EntityVisitor& each) {
  const size_t first = listing.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || listing[first] != '[') return parse_json(listing);
  EntityStream stream(each);
  Json::sax_parse(listing.begin(), listing.end(), &stream);
  return std::move(stream.out);
}

}  // namespace qv
