// The app-owned workspace folder where uploads and imports are unpacked: its
// root, fresh session folders ("upload_1a2b3c4d"), and pruning of session
// folders that have not changed for 48 hours.
#pragma once
#include <chrono>
#include <string>

namespace qv {

// The workspace root, created with its parents.
std::string workspace_root();
// The root as it would be chosen, without creating it.
std::string workspace_root_path();

// root / (kind + "_" + 8 hex digits), created.
std::string new_session_dir(const std::string& kind);

// True for names of the form <letters>_<8 lower-case hex digits>.
bool is_session_dir_name(const std::string& name);

// Removes session folders older than max_age under the root. Never throws.
// Returns the number of folders removed.
int prune_workspace_sessions(std::chrono::seconds max_age = std::chrono::hours(48));
int prune_workspace_sessions_in(const std::string& root,
                                std::chrono::seconds max_age = std::chrono::hours(48));

}  // namespace qv
