/*
 * Locates a function's source file below one or two search roots and reads it as normalized UTF-8
 * text. find_udf_definition_in_path checks the name, builds the file name from the type's
 * extension, and visits the roots from udf_search_roots in order, stopping at the first root where
 * search_root finds a match. search_root walks the tree with a cap on the entries it visits,
 * resolves each candidate with canonical, drops any that lands outside the canonical root and
 * keeps the smallest path. read_udf_source then applies a size cap, validates UTF-8, strips a
 * byte-order mark and turns CR and CRLF into LF.
 */
#include "engine/udf_sources.h"

#include <filesystem>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/limits.h"
#include "core/text.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

// Rejects names that could point at another folder: ".", "..", any "/", "\" or NUL byte, and names
// over the length limit. The three-byte string is needed so that the NUL is part of the searched
// set; built from the literal alone, the string would stop at the NUL.
bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > limits::kMaxNameBytes) return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// `inner` (canonical) lies in `outer` (canonical) or is it.
bool is_within(const fs::path& inner, const fs::path& outer) {
  // Walks both paths component by component: each component of outer must equal the one at the
  // same position in inner, and extra components in inner are allowed. So "/a/b/c.java" lies in
  // "/a/b", but "/a/bc" does not.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Any error, such as a folder that does not exist, gives false, because the error_code overload
// reports it instead of throwing.
bool same_folder(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

std::optional<fs::path> search_root(const fs::path& root, const std::string& file_name) {
  std::error_code ec;
  // The root is resolved once, so that each candidate's real location can be compared with it; a
  // root that cannot be resolved yields no match.
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::size_t visited = 0;
  // Subfolders that deny permission are skipped instead of ending the walk; any other iteration
  // error ends the loop through ec and keeps the best match found so far.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Every entry visited counts, folders as well as files; past the limit the walk stops with the
    // best match so far, so a very large tree cannot hold up a lookup.
    if (++visited > limits::kUdfSearchMaxEntries) {
      log_warning(fmt::format("Stopped looking for {} below {} after {} entries", file_name, root.string(),
                              limits::kUdfSearchMaxEntries));
      break;
    }
    // The name comparison comes first, so that the file-type check and the canonical resolution
    // run only for candidates.
    if (it->path().filename() != file_name) continue;
    std::error_code file_ec;
    // This check follows links, so a link to a file passes here and is then judged by where it
    // resolves.
    if (!it->is_regular_file(file_ec)) continue;
    const fs::path real = fs::canonical(it->path(), file_ec);
    if (file_ec) continue;
    if (!is_within(real, real_root)) {
      log_warning("Ignoring " + it->path().string() + ": it leads outside " + root.string());
      continue;
    }
    if (!best || it->path() < *best) best = it->path();
  }
  return best;
}

// Checks lead and continuation bytes: 0xxxxxxx takes no extra byte, 110xxxxx one, 1110xxxx two,
// 11110xxx three, and each following byte must be 10xxxxxx.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    // A sequence that would run past the end fails: for a two-byte lead at the last index, size -
    // i is 1, which is not greater than extra (1).
    if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

}  // namespace

std::string udf_file_extension(const std::string& udf_type) {
  if (udf_type == "Java") return ".java";
  if (udf_type == "Kotlin") return ".kt";
  return "";
}

std::vector<std::string> udf_search_roots(const UdfSearchFolders& folders) {
  std::vector<std::string> roots;
  if (!folders.udf_path.empty()) roots.push_back(folders.udf_path);
  std::error_code ec;
  if (!folders.workspace_root.empty() && fs::is_directory(folders.workspace_root, ec) &&
      (roots.empty() || !same_folder(roots.front(), folders.workspace_root)))
    roots.push_back(folders.workspace_root);
  return roots;
}

std::vector<std::string> udf_searched_folders_for_message(const UdfSearchFolders& folders) {
  std::vector<std::string> dirs;
  if (!folders.udf_path.empty()) dirs.push_back(folders.udf_path);
  if (!folders.workspace_root.empty() &&
      (dirs.empty() || (dirs.front() != folders.workspace_root && !same_folder(dirs.front(), folders.workspace_root))))
    dirs.push_back(folders.workspace_root);
  return dirs;
}

std::optional<std::string> find_udf_definition_in_path(const UdfSearchFolders& folders, const std::string& udf_name,
                                                       const std::string& udf_type) {
  if (!is_plain_file_name(udf_name)) {
    log_warning("UDF name '" + udf_name + "' is not a plain file name; no source file is looked up for it");
    return std::nullopt;
  }
  const std::string file_name = udf_name + udf_file_extension(udf_type);
  for (const auto& root : udf_search_roots(folders)) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    if (auto found = search_root(root, file_name)) return found->string();
  }
  return std::nullopt;
}

std::string read_udf_source(const std::string& path) {
  std::error_code ec;
  // The size is checked before reading, so an oversized file is never loaded; a missing or
  // unreadable file throws Error with the system message.
  const auto size = fs::file_size(path, ec);
  if (ec) throw Error("cannot read " + path + ": " + ec.message());
  if (size > limits::kUdfSourceMaxBytes)
    throw Error(fmt::format("{} is {} bytes long; function sources of more than {} bytes are not read", path, size,
                            limits::kUdfSourceMaxBytes));
  std::string raw = read_file(path);
  if (!valid_utf8(raw)) throw Error(path + " is not UTF-8 text");
  // The byte-order mark is itself valid UTF-8, so it passes validation and is removed afterwards.
  if (raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A lone CR and a CR LF pair each become one LF, so "a\r\nb\rc" becomes "a\nb\nc".
    if (raw[i] == '\r') {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

}  // namespace qv
