// Large documents and the storage behind them: arrays that move from the
// heap to mapped memory and grow by remapping, keys long enough to keep
// their length in the text, the writer's output in pieces, and the text of
// files mapped or read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "core/text.h"
#include "yaml/file_text.h"
#include "yaml/page_array.h"
#include "yaml/python_yaml.h"
#include "yaml/yaml.h"

namespace qv {
namespace {

std::uint64_t pattern(std::uint64_t i) { return i * 2654435761u + 7; }

TEST(PageArray, KeepsItsContentsFromHeapToMappedMemory) {
  // Appends of uneven sizes past the heap threshold and through several
  // remappings (24 MB at the end).
  PageArray<std::uint64_t> values;
  std::vector<std::uint64_t> chunk;
  std::uint64_t next = 0;
  while (values.size() < 3'000'000) {
    chunk.clear();
    for (std::uint64_t n = 1 + next % 5000; n > 0; --n) chunk.push_back(pattern(next++));
    values.append(chunk.data(), chunk.size());
    if (next % 7 == 0) values.push_back(pattern(next++));
  }
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], pattern(i)) << i;
  const std::size_t size = values.size();
  PageArray<std::uint64_t> moved(std::move(values));
  EXPECT_EQ(values.size(), 0u);
  ASSERT_EQ(moved.size(), size);
  EXPECT_EQ(moved[size - 1], pattern(size - 1));
  moved[0] = 1;
  PageArray<std::uint64_t> assigned;
  assigned.push_back(5);
  assigned = std::move(moved);
  EXPECT_EQ(assigned[0], 1u);
  EXPECT_EQ(assigned[size / 2], pattern(size / 2));
}

// Tables of a block document: each entry's values, and where its text is.
std::string block_document(int entries, Json& expected) {
  std::string text;
  expected = Json::object();
  // Members appended as they are: the ordered map would look each key up.
  auto& members = static_cast<Json::object_t::Container&>(expected.get_ref<Json::object_t&>());
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    text += "T" + n + ":\n  n: " + n + "\n  s: text " + n + "\n  l: [a, " + n + "]\n";
    members.emplace_back("T" + n, Json{{"n", i}, {"s", "text " + n}, {"l", {"a", i}}});
  }
  return text;
}

TEST(YamlLarge, DocumentsPastTheHeapReadAndWriteAsSmallOnes) {
  Json expected;
  const std::string text = block_document(60000, expected);  // 1.9 MB, 420,000 nodes
  YamlDocument doc = yaml_read_document(text);
  ASSERT_EQ(doc.to_json(), expected);
  // Every entry keeps its positions: four lines each.
  for (int i : {0, 1, 30001, 59999}) {
    const std::string at = "/T" + std::to_string(i);
    EXPECT_EQ(doc.find(at).key_mark().line, 1 + 4 * i) << at;
    EXPECT_EQ(doc.find(at + "/s").mark().line, 3 + 4 * i) << at;
    EXPECT_EQ(doc.find(at + "/s").mark().column, 6) << at;
    EXPECT_EQ(doc.find(at + "/l/1").mark().column, 10) << at;
  }
  EXPECT_EQ(yaml_dump(doc), yaml_dump(expected));

  // A flow list has far more nodes per byte than the reader guesses from
  // the size of the text: its store grows many times over.
  std::string flow = "[";
  for (int i = 0; i < 1'500'000; ++i) flow += i % 3 ? "1," : "x,";
  flow += "end]";
  YamlDocument list = yaml_read_document(flow);
  const YamlNode root = list.root();
  ASSERT_EQ(root.size(), 1'500'001u);
  for (std::size_t i : {0u, 1u, 2u, 749'999u, 1'499'999u}) {
    EXPECT_EQ(root.child(i).is_string(), i % 3 == 0) << i;
    EXPECT_EQ(root.child(i).mark().column, static_cast<int>(2 + 2 * i)) << i;
  }
  EXPECT_EQ(root.child(1'500'000).text(), "end");
}

TEST(YamlLarge, LongKeysKeepTheirText) {
  // Keys of 255 bytes and more keep their length in the text of the store.
  std::vector<std::string> texts;
  std::vector<std::string> keys;
  for (std::size_t size : {254u, 255u, 256u, 70000u}) {
    std::string key;
    for (std::size_t i = 0; i < size; ++i) key.push_back(static_cast<char>('a' + i % 26));
    keys.push_back(key);
    texts.push_back("a: 1\n? " + key + "\n: v\nb: {x: 2}\n? " + key + "\n: last\n" +
                    "m: &m\n  ? " + key + "\n  : merged\n" + "c:\n  <<: *m\n  y: 3\n");
  }
  auto reference = test::python_load_many(texts);
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string& key = keys[k];
    YamlDocument doc = yaml_read_document(texts[k]);
    ASSERT_EQ(doc.to_json(), reference[k]["ok"]) << key.size();
    EXPECT_EQ(doc.root().child(1).key(), key);
    EXPECT_EQ(doc.root().child(1).text(), "last");
    EXPECT_EQ(doc.find("/c").child(0).key(), key);
    ASSERT_EQ(doc.repeated_keys().size(), 1u);
    EXPECT_EQ(doc.repeated_keys()[0].key, key);
    EXPECT_EQ(doc.repeated_keys()[0].again.line, 5);
    EXPECT_EQ(yaml_dump(doc), yaml_dump(doc.to_json())) << key.size();
  }
}

TEST(YamlLarge, WritingToAFileGivesTheSameTextInPieces) {
  Json expected;
  YamlDocument doc = yaml_read_document(block_document(60000, expected));
  const std::string whole = yaml_dump(doc);
  ASSERT_GT(whole.size(), 2u << 20);  // several pieces
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(yaml_write(doc, file));
  std::fflush(file);
  std::rewind(file);
  std::string written(whole.size() + 1, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  EXPECT_TRUE(written == whole);

  // A device that takes nothing: the failure is told.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(yaml_write(doc, full));
  std::fclose(full);
}

TEST(FileText, MapsFilesReadsPipesAndNamesWhatItCannotRead) {
  const std::string dir = ::testing::TempDir() + "/file_text_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  std::string big;
  for (int i = 0; i < 30000; ++i) big += "line " + std::to_string(i) + "\n";
  write_file(dir + "/big.yaml", big);
  write_file(dir + "/empty.yaml", "");
  struct Case { std::string path; std::string text; };
  for (const Case& c : {Case{dir + "/big.yaml", big}, Case{dir + "/empty.yaml", ""}}) {
    FileText file;
    std::string problem;
    ASSERT_TRUE(file.open(c.path, problem)) << problem;
    EXPECT_TRUE(file.text() == c.text) << c.path;
  }

  // A pipe has no size to map: it is read to its end.
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "w");
    if (out) {
      std::fwrite(big.data(), 1, big.size(), out);
      std::fclose(out);
    }
  });
  FileText piped;
  std::string problem;
  EXPECT_TRUE(piped.open(fifo, problem)) << problem;
  writer.join();
  EXPECT_TRUE(piped.text() == big);

  for (const std::string& path : {dir + "/missing.yaml", dir}) {
    FileText file;
    std::string why;
    EXPECT_FALSE(file.open(path, why)) << path;
    EXPECT_EQ(why, "Cannot read file " + path);
  }
  for (const char* name : {"/big.yaml", "/empty.yaml", "/pipe"}) std::remove((dir + name).c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace qv
