#include "config/discovery.h"

#include "core/text.h"
#include "hub/vantor_client.h"
#include "log/log.h"

namespace qv {

std::int32_t compute_java_hashcode(std::string_view text) {
  // Decode UTF-8 into code points; a byte that starts no valid sequence counts
  // as itself so that the hash is defined for any input.
  std::uint32_t h = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::uint32_t cp = p[i];
    std::size_t len = 1;
    if (cp >= 0xC0 && cp < 0xE0) { len = 2; cp &= 0x1F; }
    else if (cp >= 0xE0 && cp < 0xF0) { len = 3; cp &= 0x0F; }
    else if (cp >= 0xF0 && cp < 0xF8) { len = 4; cp &= 0x07; }
    if (len > 1) {
      bool ok = i + len <= n;
      for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
      if (ok) {
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      } else {
        cp = p[i];
        len = 1;
      }
    }
    h = 31u * h + cp;  // unsigned arithmetic wraps modulo 2^32
    i += len;
  }
  return static_cast<std::int32_t>(h);
}

std::int32_t get_table_id(std::string_view schema_name, std::string_view table_name) {
  std::string text;
  text.reserve(schema_name.size() + 1 + table_name.size());
  text.append(schema_name).append(".").append(table_name);
  return compute_java_hashcode(text);
}

}  // namespace qv
