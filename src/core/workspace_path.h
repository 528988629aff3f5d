// Where the Automator's workspace folder lies (uploads and imports are
// unpacked there; function sources are also looked up there), computed
// without creating anything: QUORVIA_AUTOMATOR_WORKDIR when set and not
// empty; on macOS "Library/Application Support/Quorvia/Automator/work" under
// the home folder; elsewhere "quorvia/automator/work" under XDG_DATA_HOME,
// else under the home folder's ".local/share". Reads the environment;
// thread-safe as long as nothing writes it.
#pragma once
#include <string>

namespace qv {

std::string automator_workspace_root_path();

}  // namespace qv
