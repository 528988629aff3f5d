/*
 * Holds the UDF folder in a function-local static, read from UDF_PATH on first use; one mutex
 * guards both reading and replacing it.
 */
#include "engine/udf_source_folder.h"

#include <mutex>

#include "core/text.h"

namespace qv {
namespace {
std::mutex& folder_mutex() {
  static std::mutex m;
  return m;
}
std::string& folder() {
  static std::string value = get_env("UDF_PATH").value_or("");
  return value;
}
}  // namespace

std::string udf_path() {
  std::lock_guard<std::mutex> lock(folder_mutex());
  return folder();
}

void set_udf_path(const std::string& value) {
  std::lock_guard<std::mutex> lock(folder_mutex());
  folder() = value;
}

}  // namespace qv
