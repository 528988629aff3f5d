// The program's own version: AUTOMATOR_VERSION when set (even empty), else the
// automator_app/VERSION file under the installation root, else "0.0.0".
#pragma once
#include <string>

namespace qv {

std::string get_version();
std::string get_version_from(const std::string& installation_root);

}  // namespace qv
