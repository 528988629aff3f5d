/*
 * Finds shared test data through QV_TEST_DATA and QV_BIN_DIR, parses the sandbox seed once on
 * first use, and reads a file's permission bits.
 */
#include "support/test_data.h"

#include <sys/stat.h>

#include "core/text.h"

namespace qv::test {

std::string examples_dir() { return std::string(QV_TEST_DATA) + "/../examples"; }

const qv::Json& sandbox_seed() {
  static const qv::Json doc = qv::parse_json(qv::read_file(std::string(QV_BIN_DIR) + "/sandbox_seed.json"));
  return doc;
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 0777;
}

}  // namespace qv::test
