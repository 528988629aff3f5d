/*
 * Publishes content-named copies of styles.css and app.js and maps their plain URLs to those
 * copies. fingerprint_static_assets hashes each file and writes name.<digest>.ext unless an
 * identical copy already exists. It then calls cleanup_old_fingerprints to delete other hex-named
 * copies, and the returned map feeds rewrite_index_html. A missing source file is skipped and gets
 * no map entry.
 */
#include "app/static_assets.h"

#include <filesystem>
#include <regex>

#include "core/errors.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

std::string regex_escape(const std::string& s) {
  // Escapes regex metacharacters so that a stem or extension is matched literally.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

}  // namespace

int cleanup_old_fingerprints(const std::string& static_dir, const std::string& plain_name,
                             const std::string& keep_name) {
  int removed = 0;
  try {
    auto first_dot = plain_name.find('.');
    auto last_dot = plain_name.rfind('.');
    if (first_dot == std::string::npos) return 0;
    // The stem ends at the first dot and the extension starts after the last one, so for
    // app.min.js the pattern matches app.<hex>.js.
    std::string stem = plain_name.substr(0, first_dot);
    std::string ext = plain_name.substr(last_dot + 1);
    std::regex pattern("^" + regex_escape(stem) + "\\.[0-9a-f]{8,}\\." + regex_escape(ext) + "$");
    std::error_code ec;
    for (fs::directory_iterator it(static_dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      // The keep name is the current copy, so only older fingerprints are deleted.
      if (name == plain_name || name == keep_name) continue;
      if (!std::regex_match(name, pattern)) continue;
      std::error_code e2;
      if (fs::remove(it->path(), e2) && !e2) ++removed;
    }
  } catch (...) {
  }
  return removed;
}

AssetRewriteMap fingerprint_static_assets(const std::string& static_dir, InMemoryAssets* memory) {
  AssetRewriteMap map;
  for (const std::string name : {"styles.css", "app.js"}) {
    fs::path plain = fs::path(static_dir) / name;
    std::error_code ec;
    if (!fs::is_regular_file(plain, ec)) continue;
    std::string bytes = read_file(plain.string());
    // Twelve hex digits satisfy the clean-up pattern's eight or more, so a later version's
    // clean-up removes this copy.
    std::string digest = sha256_hex(bytes).substr(0, 12);
    std::string stem = plain.stem().string();
    std::string ext = plain.extension().string();
    std::string fp_name = stem + "." + digest + ext;
    fs::path copy = fs::path(static_dir) / fp_name;
    bool same = false;
    if (fs::is_regular_file(copy, ec)) {
      try {
        // An existing copy that cannot be read counts as different and is rewritten.
        same = read_file(copy.string()) == bytes;
      } catch (...) {
        same = false;
      }
    }
    if (!same) {
      try {
        write_file(copy.string(), bytes);
      } catch (const std::exception& e) {
        if (!memory) throw Error("Cannot write fingerprinted asset " + copy.string() + ": " + e.what());
        (*memory)[fp_name] = bytes;
        map["/static/" + name] = "/static/" + fp_name;
        continue;  // the folder cannot be changed: no clean-up either
      }
    }
    cleanup_old_fingerprints(static_dir, name, fp_name);
    map["/static/" + name] = "/static/" + fp_name;
  }
  return map;
}

std::string rewrite_index_html(std::string html, const AssetRewriteMap& rewrites) {
  // Keys are applied in sorted map order, each one on the output of the previous replacement.
  for (const auto& [from, to] : rewrites) html = replace_all(std::move(html), from, to);
  return html;
}

}  // namespace qv
