/*
 * Reads an entity listing with a SAX handler that tracks depth and the last key seen at two
 * levels. It copies only scalar members named entityId, entityName or groupId, found either
 * directly in an element or in its "entity" map. Each element map closes into {"entity": kept
 * members}, and bodies that are not lists fall back to parse_json.
 */
#include "hub/entity_refs_reader.h"

#include "core/limits.h"

namespace qv {
namespace {

// Matching is exact and case-sensitive.
bool wanted(const std::string& key) { return key == "entityId" || key == "entityName" || key == "groupId"; }

// SAX handler: root list (depth 1), its elements (depth 2), an element's
// "entity" map (depth 3). Scalars under a wanted key are kept; everything
// else is read and dropped.
class EntityRefs {
 public:
  Json out = Json::array();

  bool null() { return keep(Json()); }
  bool boolean(bool v) { return keep(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return keep(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return keep(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return keep(Json(v)); }
  bool string(Json::string_t& v) { return keep(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return true; }
  // Depth-2 keys name an element's members and depth-3 keys name members of a nested map; deeper
  // keys are ignored.
  bool key(Json::string_t& k) {
    if (depth_ == 2) element_key_ = k;
    if (depth_ == 3) entity_key_ = k;
    return true;
  }
  // current_ is reset at each new element. in_entity_ is set only when a map opens at depth 3
  // under the key "entity", and it stays set while deeper maps open.
  bool start_object(std::size_t) {
    enter();
    if (depth_ == 2) current_ = Json::object();
    in_entity_ = in_entity_ || (depth_ == 3 && element_key_ == "entity");
    return true;
  }
  bool end_object() {
    if (depth_ == 3) in_entity_ = false;
    // Each element map yields one output element even when nothing was kept, so {"foo":1} becomes
    // {"entity":{}}. Direct and nested members land in the same map, with later ones winning.
    // Lists and scalars at element level add nothing.
    if (depth_ == 2) out.push_back(Json{{"entity", std::move(current_)}});
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    enter();
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  // Throwing rather than returning false gives the caller a JsonParseError with the parser's
  // message instead of a silent false from sax_parse.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw JsonParseError(e.what(), /*too_deep=*/false);
  }

 private:
  void enter() {
    // Lists and maps count alike; going past the limit throws with too_deep true.
    if (++depth_ > limits::kJsonMaxDepth)
      throw JsonParseError("JSON nested deeper than " + std::to_string(limits::kJsonMaxDepth) + " levels", true);
  }
  bool keep(Json value) {
    if (depth_ == 2 && wanted(element_key_)) current_[element_key_] = std::move(value);
    if (depth_ == 3 && in_entity_ && wanted(entity_key_)) current_[entity_key_] = std::move(value);
    return true;
  }

  int depth_ = 0;
  bool in_entity_ = false;
  std::string element_key_, entity_key_;
  Json current_;
};

}  // namespace

Json read_entity_refs(std::string_view listing) {
  const size_t first = listing.find_first_not_of(" \t\r\n");
  // Leading whitespace is skipped. An empty body, or one not starting with '[', is parsed whole,
  // so a map answer such as an error document comes back unchanged.
  if (first == std::string_view::npos || listing[first] != '[') return parse_json(listing);
  EntityRefs refs;
  // The result of sax_parse is not checked because every handler returns true and errors throw.
  Json::sax_parse(listing.begin(), listing.end(), &refs);
  return std::move(refs.out);
}

}  // namespace qv
