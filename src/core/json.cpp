#include "core/json.h"

#include <string>

#include "core/limits.h"

namespace qv {
namespace {

// nlohmann's own DOM builder, with a count of the open arrays and objects.
// (The parser's callback also sees the depth, but its DOM builder rescans the
// enclosing container at every close: quadratic on long lists of objects.)
class DepthBoundedDom {
 public:
  explicit DepthBoundedDom(Json& root) : dom_(root, /*allow_exceptions=*/true) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& k) { return dom_.key(k); }
  bool start_object(std::size_t n) {
    enter();
    return dom_.start_object(n);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    enter();
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
    return dom_.parse_error(position, token, e);  // throws e
  }

 private:
  void enter() {
    if (depth_ >= limits::kJsonMaxDepth)
      throw JsonParseError("JSON nested deeper than " + std::to_string(limits::kJsonMaxDepth) + " levels",
                           /*too_deep=*/true);
    ++depth_;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
};

}  // namespace

Json parse_json(std::string_view text) {
  Json result;
  DepthBoundedDom builder(result);
  try {
    // nlohmann's parser keeps its own stack and does not recurse.
    Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& e) {
    throw JsonParseError(e.what(), /*too_deep=*/false);
  }
  return result;
}

}  // namespace qv
