// A fresh folder under the system temp folder, removed with its content.
#pragma once
#include <filesystem>
#include <string>

#include "core/text.h"

namespace qv::test {

class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / ("qv_app_test_" + qv::uuid4_hex().substr(0, 12))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(qv::get_env(name)) {
    if (value) qv::set_env(name, *value);
    else qv::unset_env(name);
  }
  ~ScopedEnv() {
    if (old_) qv::set_env(name_, *old_);
    else qv::unset_env(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace qv::test
