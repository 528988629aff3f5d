/*
 * Writes a small HTML page that sends the browser on to a given address straight away, both by a
 * zero-delay refresh and by a plain link, and builds a file URL for that page. The address is
 * escaped for attribute text once, and that one escaped form goes into both places.
 */
#include "app/open_page.h"

#include <filesystem>

#include "core/private_file.h"
#include "core/text.h"

namespace qv {
namespace {

// Escapes the five characters that could end or break a quoted attribute. For example, a&b"c
// becomes a&amp;b&quot;c, and every other byte is copied unchanged.
std::string html_attribute_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string write_open_page(const std::string& folder, const std::string& url_with_token) {
  // The page always has the same name in the folder, so each call replaces the page the last call
  // wrote there.
  const std::string path = (std::filesystem::path(folder) / "open_console.html").string();
  const std::string target = html_attribute_text(url_with_token);
  write_owner_only_file(path,
                        "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
                        "<meta name=\"referrer\" content=\"no-referrer\">\n"
                        "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\">\n"
                        "<title>Quorvia Automator</title></head>\n"
                        "<body><p><a href=\"" + target + "\">Open Quorvia Automator</a></p></body></html>\n");
  return path;
}

// Splits on '/' and percent-encodes each segment on its own, so the separators stay literal and
// only the text between them is encoded.
std::string file_url(const std::string& path) {
  std::string out = "file://";
  bool first = true;
  for (const std::string& part : split(path, '/')) {
    if (!first) out += "/";
    out += url_encode_segment(part);
    first = false;
  }
  return out;
}

}  // namespace qv
