// Long double-quoted text folded over lines, at ordinary depth and indented
// past the line width: read, written and read back, the text must not
// change, and the reference reader must read the written text the same.
#include <gtest/gtest.h>

#include <sstream>

#include "yaml/python_yaml.h"
#include "yaml/yaml.h"

namespace qv {
namespace {

struct FoldCase {
  const char* name;
  std::string piece;  // repeated until the text passes the line width
};

std::string repeated(const std::string& piece) {
  std::string text;
  for (int i = 0; i < 8; ++i) text += piece + "w" + std::to_string(i);
  return text;
}

// `depth` sequences written compactly ("- - k: ..."), the text as a JSON
// string, which is also a YAML double-quoted scalar.
std::string nested_input(const std::string& text, int depth) {
  std::string input;
  for (int i = 0; i < depth; ++i) input += "- ";
  return input + "k: " + Json(text).dump(-1, ' ', true) + "\n";
}

Json leaf_of(Json v) {
  while (v.is_array()) v = Json(v.at(0));
  return v.at("k");
}

// A line holding nothing but its indentation and a fold's backslash.
bool has_empty_folded_line(const std::string& written) {
  std::istringstream lines(written);
  for (std::string line; std::getline(lines, line);) {
    size_t text = line.find_first_not_of(' ');
    if (text != std::string::npos && line.substr(text) == "\\") return true;
  }
  return false;
}

// Every escape the writer makes, followed by a space: past the width a
// fold comes right after the escape, and the space that starts the next
// line is escaped in turn. Runs of spaces and a space at the end border it.
TEST(YamlFold, EscapesBeforeSpacesSurviveAtAnyDepth) {
  const FoldCase cases[] = {
      {"tabs then a space", "]e\t\t$20e\t\t\t\t\t 1"},
      {"tab then two spaces", "x\t  y"},
      {"hex escape then a space", "x\x01 y"},
      {"quote then a space", "x\t\" y"},
      {"backslash then a space", "x\t\\ y"},
      {"line break then a space", "x\n y"},
      {"CR LF then a space", "x\r\n y"},
      {"line separator then a space", "x\xe2\x80\xa8 y"},
      {"next line then a space", "x\t\xc2\x85 y"},
      {"byte order mark then a space", "x\xef\xbb\xbf y"},
      {"escapes between letters", "x\ty\tz\x01"},
      {"runs of spaces after an escape", "\tsome  words   apart    here"},
      {"space last", "x\t \t "},
  };
  const int depths[] = {0, 30, 39, 40, 41, 72};
  struct Written {
    std::string where;
    Json value;
    std::string text;
  };
  std::vector<Written> all;
  std::vector<Json> ordinary;  // values indented short of the width
  std::vector<std::string> ordinary_texts;
  for (const auto& c : cases) {
    for (int depth : depths) {
      const std::string text = repeated(c.piece);
      const std::string input = nested_input(text, depth);
      const std::string where = std::string(c.name) + " at depth " + std::to_string(depth);
      Json value;
      ASSERT_NO_THROW(value = yaml_load(input)) << where << "\n" << input;
      ASSERT_EQ(leaf_of(value), text) << where;
      const std::string written = yaml_dump(value);
      Json back;
      ASSERT_NO_THROW(back = yaml_load(written)) << where << "\n" << written;
      EXPECT_EQ(back, value) << where << "\n" << written;
      EXPECT_EQ(yaml_dump(yaml_read_document(input)), written) << where;
      EXPECT_FALSE(has_empty_folded_line(written)) << where << "\n" << written;
      all.push_back({where, value, written});
      if (depth <= 30) {
        ordinary.push_back(value);
        ordinary_texts.push_back(written);
      }
    }
  }
  std::vector<std::string> texts;
  for (const auto& w : all) texts.push_back(w.text);
  auto reference = test::python_load_many(texts);
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(reference[i], Json({{"ok", all[i].value}})) << all[i].where << "\n" << all[i].text;
  // Short of the width the text is the reference writer's, byte for byte.
  auto expected = test::python_dump_many(ordinary);
  for (size_t i = 0; i < ordinary.size(); ++i) EXPECT_EQ(ordinary_texts[i], expected[i]) << ordinary[i].dump();
}

}  // namespace
}  // namespace qv
