// Fuzz target: the YAML reader on any text. Whatever it accepts must be
// written out and read back to the same document, through both the JSON
// values and the compact document form; refusals must be ParseErrors.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "yaml/yaml.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "yaml_reader_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::Json value;
  try {
    value = qv::yaml_load(text);
  } catch (const qv::ParseError&) {
    return 0;
  }
  const std::string written = qv::yaml_dump(value);
  try {
    qv::YamlDocument document = qv::yaml_read_document(text);
    if (qv::yaml_dump(document) != written) fail("the document form writes other text", written);
  } catch (const qv::ParseError& e) {
    fail("the document form refuses what the value form read", e.what());
  }
  try {
    if (qv::yaml_dump(qv::yaml_load(written)) != written) fail("written text reads back differently", written);
  } catch (const qv::ParseError& e) {
    fail("written text does not read back", std::string(e.what()) + "\n" + written);
  }
  return 0;
}
