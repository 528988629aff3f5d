#include "package/downloads.h"

#include "core/text.h"

namespace qv::package {

std::string download_disposition(const std::string& file_name) {
  std::string plain;
  for (char c : file_name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\')
      // One "_" per character, not per byte of its UTF-8 form.
      plain += (u & 0xC0) == 0x80 ? "" : "_";
    else
      plain += c;
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + url_encode_segment(file_name);
}

}  // namespace qv::package
