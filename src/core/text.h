// Small text, encoding and file helpers used across the program.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace qv {

std::string trim(std::string_view s);
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
bool starts_with_ci(std::string_view s, std::string_view prefix);
bool ends_with_ci(std::string_view s, std::string_view suffix);
bool equals_ci(std::string_view a, std::string_view b);
bool contains_ci(std::string_view haystack, std::string_view needle);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string s, std::string_view from, std::string_view to);
// Texts as the hub's own log lines print them: "True"/"False", and a list of
// strings as ['a', 'b'].
const char* py_bool(bool v);
std::string python_list(const std::vector<std::string>& items);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

// Percent-encoding of one path segment (everything but unreserved characters)
// and of a query value.
std::string url_encode_segment(std::string_view s);
std::string url_encode_query(std::string_view s);
// Path-segment decoding ("+" stays "+") and query-value decoding ("+" is a space).
std::string url_decode(std::string_view s);
std::string url_decode_query(std::string_view s);

// Hashes, encodings and random identifiers.
std::string sha256_hex(std::string_view data);
std::string base64_encode(std::string_view data);
std::string base64_decode(std::string_view data);
std::string uuid4();          // 8-4-4-4-12 lower-case hexadecimal
std::string uuid4_hex();      // 32 lower-case hexadecimal digits

// Local time as YYYYMMDD_HHMMSS (download names, log files), and in any
// strftime format.
std::string local_timestamp();
std::string local_time_text(const char* strftime_format);

// Environment access. get_env returns nullopt when the variable is unset.
std::optional<std::string> get_env(const char* name);
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);
// "true" compared without regard to case.
bool env_flag(const char* name);

// Whole-file helpers; read_file throws qv::Error naming the path.
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view content);

// The folder holding the running executable; the installation root.
std::string executable_dir();
std::string installation_root();

}  // namespace qv
