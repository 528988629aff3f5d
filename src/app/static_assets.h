// The interface's static folder: fingerprinted copies of the style sheet and
// the script (name.<12 hex of SHA-256>.ext) so browsers never run stale code,
// clean-up of older copies, and the rewrite of index.html to name them.
#pragma once
#include <map>
#include <string>

namespace qv {

using AssetRewriteMap = std::map<std::string, std::string>;  // "/static/app.js" -> "/static/app.<d>.js"

// Fingerprinted copies kept in memory (name -> bytes) when the static folder
// cannot take them, e.g. an installation root owned by another user.
using InMemoryAssets = std::map<std::string, std::string>;

// Fingerprints styles.css and app.js in `static_dir`. A copy that cannot be
// written goes into `memory` when given; without it qv::Error is thrown.
AssetRewriteMap fingerprint_static_assets(const std::string& static_dir, InMemoryAssets* memory = nullptr);

// Deletes <stem>.<8+ lower-case hex>.<ext> copies of `plain_name` except
// `keep_name`. Failures are ignored. Returns the number removed.
int cleanup_old_fingerprints(const std::string& static_dir, const std::string& plain_name,
                             const std::string& keep_name);

// index.html with every key of the map replaced by its value.
std::string rewrite_index_html(std::string html, const AssetRewriteMap& rewrites);

}  // namespace qv
