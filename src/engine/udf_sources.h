// Finding and reading the source files of user-defined functions. A source
// is the file "{udf name}.java" or "{udf name}.kt" found below the
// function-source folder of the run, else below the Automator's workspace.
// A name that is not a plain file name is never looked up, and a file whose
// real location lies outside the folder searched (a link pointing out) is
// never taken. Thread-safe (no shared state).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct UdfSearchFolders {
  std::string udf_path;        // the run's function-source folder; may be empty
  std::string workspace_root;  // the Automator's workspace root
};

// ".java" for "Java", ".kt" for "Kotlin", else "".
std::string udf_file_extension(const std::string& udf_type);

// The folders a search visits, in order: the function-source folder when
// set, then the workspace root when it is a folder and not the same one.
std::vector<std::string> udf_search_roots(const UdfSearchFolders& folders);
// The folders the missing-file message names: the function-source folder
// when set, then the workspace root when it differs (whether it exists or
// not).
std::vector<std::string> udf_searched_folders_for_message(const UdfSearchFolders& folders);

// The path of "{udf_name}{extension}" below the roots, or nullopt. Within
// one root the match with the smallest path wins, so that a search gives the
// same answer every time.
std::optional<std::string> find_udf_definition_in_path(const UdfSearchFolders& folders, const std::string& udf_name,
                                                       const std::string& udf_type);

// The file's text for the compiler: UTF-8 checked, line ends made line
// feeds, a leading byte-order mark removed. Throws qv::Error.
std::string read_udf_source(const std::string& path);

}  // namespace qv
