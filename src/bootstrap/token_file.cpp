/*
 * Reads and writes the saved token, a JSON object with one "token" string. Reading never throws. A
 * missing or non-regular path, unparsable JSON, a non-object, or an empty or non-string token all
 * give nullopt. Writing creates the parent folder, writes the file owner-only with two-space
 * indentation, and reports failure through its result instead of throwing.
 */
#include "bootstrap/token_file.h"

#include <filesystem>

#include "core/json.h"
#include "core/private_file.h"
#include "core/text.h"
#include "log/log.h"

namespace qv {

std::optional<std::string> read_saved_token(const std::string& path) {
  std::error_code ec;
  // The error_code overload keeps a filesystem error from throwing; such an error reads as no
  // saved file.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  try {
    const Json saved = parse_json(read_file(path));
    if (!saved.is_object()) return std::nullopt;
    auto token = saved.find("token");
    if (token == saved.end() || !token->is_string() || token->get<std::string>().empty()) return std::nullopt;
    return token->get<std::string>();
  } catch (const JsonParseError&) {
    // The parser's message quotes the text it read: the token stays out of the log.
    log_warning("Cannot read the saved token file " + path + ": it is not valid JSON");
    return std::nullopt;
  } catch (const std::exception& e) {
    log_warning("Cannot read the saved token file " + path + ": " + e.what());
    return std::nullopt;
  }
}

bool save_token(const std::string& path, const std::string& token) {
  try {
    const auto folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, so no folder is created for it.
    if (!folder.empty()) std::filesystem::create_directories(folder);
    write_owner_only_file(path, Json{{"token", token}}.dump(2));
    print_line("Authentication token saved successfully to " + path);
    return true;
  } catch (const std::exception& e) {
    print_line(std::string("Warning: Failed to save authentication token: ") + e.what());
    return false;
  }
}

}  // namespace qv
