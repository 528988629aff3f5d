// Hand-written documents in tests/yaml/corpus (comments, flow and block
// styles, block scalars, anchors and merges, CRLF lines): read as the
// reference reader reads them, and written back as the reference writes
// the same data.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "yaml/python_yaml.h"
#include "yaml/yaml.h"

namespace qv {
namespace {

TEST(YamlCorpus, ReadAndWrittenLikeTheReference) {
  std::vector<std::string> names, texts;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QV_TEST_DATA) + "/yaml/corpus")) {
    if (entry.path().extension() != ".yaml") continue;
    names.push_back(entry.path().filename().string());
    texts.push_back(read_file(entry.path().string()));
  }
  ASSERT_GE(texts.size(), 4u);
  auto reference = test::python_load_many(texts);
  std::vector<Json> ours;
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(reference[i].contains("ok")) << names[i] << ": " << reference[i].dump();
    Json doc;
    ASSERT_NO_THROW(doc = yaml_load(texts[i])) << names[i];
    EXPECT_EQ(doc, reference[i]["ok"]) << names[i] << "\nours: " << doc.dump()
                                       << "\nreference: " << reference[i]["ok"].dump();
    ours.push_back(doc);
  }
  auto dumps = test::python_dump_many(ours);
  for (size_t i = 0; i < ours.size(); ++i) {
    std::string text = yaml_dump(ours[i]);
    EXPECT_EQ(text, dumps[i]) << names[i];
    EXPECT_EQ(yaml_load(text), ours[i]) << names[i];
    // Writing the read document directly gives the same text.
    EXPECT_EQ(yaml_dump(yaml_read_document(texts[i])), dumps[i]) << names[i];
  }
}

}  // namespace
}  // namespace qv
