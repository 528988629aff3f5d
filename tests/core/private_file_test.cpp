// Files that may hold secrets are the owner's alone, whatever the umask, and
// replacing their content never leaves a wider copy behind.
#include "core/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/text.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv_private_" + uuid4_hex().substr(0, 8));
    fs::create_directories(dir_);
    old_umask_ = ::umask(0);  // the widest umask: nothing is taken away
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(dir_);
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 07777;
    return st.st_mode & 0777;
  }
  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(PrivateFile, EnsureCreatesOrNarrowsAndKeepsContent) {
  struct Case {
    std::string name;
    std::optional<unsigned> existing_mode;  // nullopt: no file yet
  };
  for (const auto& c : std::vector<Case>{{"fresh", std::nullopt}, {"world-readable", 0644}, {"all", 0666},
                                         {"already-private", 0600}}) {
    fs::path p = dir_ / (c.name + ".log");
    if (c.existing_mode) {
      write_file(p.string(), "earlier line\n");
      ::chmod(p.c_str(), *c.existing_mode);
    }
    ensure_owner_only_file(p.string());
    EXPECT_EQ(mode_of(p), 0600u) << c.name;
    EXPECT_EQ(read_file(p.string()), c.existing_mode ? "earlier line\n" : "") << c.name;
  }
}

TEST_F(PrivateFile, WriteReplacesContentAsOwnerOnlyFile) {
  fs::path p = dir_ / "tokens.json";
  write_file(p.string(), "old");
  ::chmod(p.c_str(), 0644);
  write_owner_only_file(p.string(), "{\"t\": \"u\"}");
  EXPECT_EQ(read_file(p.string()), "{\"t\": \"u\"}");
  EXPECT_EQ(mode_of(p), 0600u);
  write_owner_only_file((dir_ / "new.json").string(), "x");
  EXPECT_EQ(mode_of(dir_ / "new.json"), 0600u);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u) << "no temporary copies left behind";
  EXPECT_THROW(write_owner_only_file((dir_ / "missing/dir/f").string(), "x"), Error);
  EXPECT_THROW(ensure_owner_only_file((dir_ / "missing/dir/f").string()), Error);
}

}  // namespace
}  // namespace qv
