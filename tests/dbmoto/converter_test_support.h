// Helpers shared by the converter tests: fixture paths, scratch folders and
// the normalisation of the lines that change from run to run (time stamps,
// durations, absolute folders) before whole files are compared.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace qv::dbmoto::testing {

inline std::string fixture(const std::string& name) {
  std::string path = QV_TEST_DATA;
  path.append("/dbmoto/fixtures/").append(name);
  return path;
}

inline std::string expected_path(const std::string& name) {
  std::string path = QV_TEST_DATA;
  path.append("/dbmoto/expected/").append(name);
  return path;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A scratch folder removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-dbmoto-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Replaces what differs between runs: the conversion time stamp of the YAML
// headers, and the times, duration and folders of the report.
inline std::string normalise(std::string text, const std::string& output_dir = "") {
  text = std::regex_replace(text, std::regex("# Conversion timestamp: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"),
                            "# Conversion timestamp: <time>");
  text = std::regex_replace(text, std::regex("(Start|End) Time: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"),
                            "$1 Time: <time>");
  text = std::regex_replace(text, std::regex("Duration: \\d+\\.\\d\\d seconds"), "Duration: <seconds> seconds");
  if (!output_dir.empty()) {
    std::string::size_type pos;
    while ((pos = text.find(output_dir)) != std::string::npos) text.replace(pos, output_dir.size(), "<output>");
  }
  std::string data = QV_TEST_DATA;
  std::string::size_type pos;
  while ((pos = text.find(data)) != std::string::npos) text.replace(pos, data.size(), "<tests>");
  return text;
}

// Compares a written file with its expected form (after normalisation). With
// QV_UPDATE_EXPECTED=1 in the environment the expected file is rewritten
// instead, for reviewing changes with git diff.
inline void expect_same_file(const std::string& actual_path, const std::string& expected_name,
                             const std::string& output_dir = "") {
  ASSERT_TRUE(std::filesystem::exists(actual_path)) << actual_path;
  std::string actual = normalise(slurp(actual_path), output_dir);
  const char* update = std::getenv("QV_UPDATE_EXPECTED");
  if (update != nullptr && std::string(update) == "1") {
    std::filesystem::create_directories(std::filesystem::path(expected_path(expected_name)).parent_path());
    spit(expected_path(expected_name), actual);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(expected_path(expected_name))) << expected_name;
  EXPECT_EQ(slurp(expected_path(expected_name)), actual) << "differs from expected/" << expected_name;
}

}  // namespace qv::dbmoto::testing
