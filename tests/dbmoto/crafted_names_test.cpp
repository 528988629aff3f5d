// Exports whose names carry line breaks: every name must reach the output
// only inside a value or an escaped comment, so that the reference YAML
// reader sees exactly the sections the converter meant to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text.h"
#include "dbmoto/converter_test_support.h"
#include "dbmoto/metadata_reader.h"
#include "dbmoto/yaml_comments.h"
#include "dbmoto/yaml_export.h"
#include "log/log.h"
#include "yaml/python_yaml.h"
#include "yaml/yaml.h"

namespace qv::dbmoto {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::slurp;
using testing::spit;

// Every character a YAML reader takes as a line break, as an XML character
// reference and as UTF-8.
struct Break {
  const char* name;
  const char* reference;
  const char* text;
};
const Break kBreaks[] = {
    {"line feed", "&#10;", "\n"},
    {"carriage return", "&#13;", "\r"},
    {"next line", "&#x85;", "\xC2\x85"},
    {"line separator", "&#x2028;", "\xE2\x80\xA8"},
    {"paragraph separator", "&#x2029;", "\xE2\x80\xA9"},
};

// Names of the crafted export; "|" stands for the line break. Each tries to
// start a section or key of its own on the line after the break.
const char* kConnection = "SRC|evil_conn: 1";
const char* kCatalog = "DB|evil_db: 1";
const char* kSchema = "SALES|evil_schema:|  target: HACKED|  tables: {whitelist: [X], custom: {}}";
const char* kTable = "ORDERS|evil_table: 1";
const char* kDisabledTable = "OLD|evil_disabled: 1";
const char* kColumn = "C|evil_column: 1";
const char* kGroup = "GRP|evil_group: 1";
const char* kChain = "CHAIN|evil_chain: 1";
// A filter whose folded second line starts like a chain id key.
const std::string kFilter = std::string(90, 'A') + " chainId: evil";

std::string named(const char* name_template, const std::string& line_break) {
  return replace_all(name_template, "|", line_break);
}

// Source connection SRC (catalog DB, schema SALES) replicating ORDERS (in a
// chain), OLD (in the chain, disabled) and PLAIN (in a group, with a filter)
// to a target connection.
std::string crafted_export(const std::string& ref) {
  auto n = [&](const char* name_template) { return named(name_template, ref); };
  auto table = [](const std::string& id, const std::string& schema, const std::string& name,
                  const std::string& field) {
    return "<DBMMTables><TableID>" + id + "</TableID><SchemaID>" + schema + "</SchemaID><n>" + name +
           "</n></DBMMTables><DBMMFields><FieldID>" + id + "0</FieldID><TableID>" + id + "</TableID><n>" + field +
           "</n><Type>INTEGER</Type><PrimaryKeyPos>1</PrimaryKeyPos></DBMMFields>";
  };
  auto replication = [](const std::string& id, const std::string& group, const std::string& status,
                        const std::string& source, const std::string& target) {
    return "<DBMMReplications><ReplicationID>" + id + "</ReplicationID><GroupID>" + group + "</GroupID><Name>R" +
           id + "</Name><ReplStatus>" + status + "</ReplStatus><SrcTableID>" + source +
           "</SrcTableID><TrgTableID>" + target + "</TrgTableID></DBMMReplications>";
  };
  return "<r><tables>"
         "<DBMMConnections><ConnectionID>1</ConnectionID><n>" + n(kConnection) +
         "</n><IsSource>Y</IsSource></DBMMConnections>"
         "<DBMMConnections><ConnectionID>2</ConnectionID><n>TRG</n></DBMMConnections>"
         "<DBMMCatalogs><CatalogID>1</CatalogID><Name>" + n(kCatalog) + "</Name></DBMMCatalogs>"
         "<DBMMSchemas><SchemaID>10</SchemaID><ConnectionID>1</ConnectionID><CatalogID>1</CatalogID><n>" +
         n(kSchema) + "</n></DBMMSchemas>"
         "<DBMMSchemas><SchemaID>20</SchemaID><ConnectionID>2</ConnectionID><n>DW</n></DBMMSchemas>" +
         table("100", "10", n(kTable), n(kColumn)) + table("101", "10", n(kDisabledTable), "ID") +
         table("102", "10", "PLAIN", "ID") + table("200", "20", "ORDERS_T", "ID") +
         table("201", "20", "OLD_T", "ID") + table("202", "20", "PLAIN_T", "ID") +
         "<DBMMGroups><GroupID>1</GroupID><Name>" + n(kGroup) + "</Name><Type>0</Type></DBMMGroups>"
         "<DBMMGroups><GroupID>2</GroupID><Name>" + n(kChain) + "</Name><Type>1</Type></DBMMGroups>" +
         replication("1", "2", "1", "100", "200") + replication("2", "2", "3", "101", "201") +
         replication("3", "1", "1", "102", "202") +
         "<DBMMReplStatuses><ReplicationID>3</ReplicationID><Properties>RefreshFilter=" + kFilter +
         "</Properties></DBMMReplStatuses>"
         "</tables></r>";
}

std::vector<std::string> key_names(const Json& object) {
  std::vector<std::string> keys;
  if (object.is_object()) {
    for (const auto& item : object.items()) keys.push_back(item.key());
  }
  return keys;
}

// The commented block of disabled tables with its "# " prefixes taken off.
std::string uncommented_disabled_block(const std::string& file_text) {
  const std::string marker = "# They are included here for reference but commented out.\n#\n";
  std::size_t at = file_text.find(marker);
  if (at == std::string::npos) return "";
  std::string yaml;
  for (const TextLine& line : yaml_text_lines(std::string_view(file_text).substr(at + marker.size()))) {
    std::string_view body = line.body;
    if (body.substr(0, 2) == "# ") body.remove_prefix(2);
    yaml.append(body).append(line.end);
  }
  return yaml;
}

// Converts the crafted export written with one kind of line break; gives the
// texts the reference reader is to read: the whole file, its commented block
// of disabled tables once uncommented, and the escaped names of the three
// header comments.
std::vector<std::string> converted_texts(const Break& brk) {
  ScratchDir dir;
  spit(dir / "export.xml", crafted_export(brk.reference));
  ExportSettings settings;
  settings.output_dir = dir / "out";
  settings.include_targets = false;
  ConversionStats stats;
  {
    OutputCapture quiet;
    Metadata m = parse_xml(dir / "export.xml", stats);
    EXPECT_EQ(export_as_yaml(m, settings, stats), 1u);
  }
  std::string text = slurp(fs::directory_iterator(settings.output_dir)->path().string());
  std::vector<std::string> texts = {text, uncommented_disabled_block(text)};
  std::vector<TextLine> lines = yaml_text_lines(text);
  const char* prefixes[] = {"# Source database connection: ", "# Source database: ", "# Schema: "};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string line(i + 2 < lines.size() ? lines[i + 2].body : std::string_view());
    EXPECT_EQ(line.rfind(prefixes[i], 0), 0u) << line;
    texts.push_back(line.substr(std::min(line.size(), std::string_view(prefixes[i]).size())));
  }
  return texts;
}

TEST(CraftedNames, LineBreaksInNamesNeverStartSectionsOfTheirOwn) {
  std::vector<std::string> texts;
  for (const Break& brk : kBreaks) {
    std::vector<std::string> more = converted_texts(brk);
    texts.insert(texts.end(), more.begin(), more.end());
  }
  std::vector<Json> all = qv::test::python_load_many(texts);
  ASSERT_EQ(all.size(), 5 * std::size(kBreaks));
  for (std::size_t b = 0; b < std::size(kBreaks); ++b) {
    const Break& brk = kBreaks[b];
    SCOPED_TRACE(brk.name);
    const Json* read = &all[5 * b];
    const std::string& text = texts[5 * b];
    auto raw = [&](const char* name_template) { return named(name_template, brk.text); };

    if (!read[0].contains("ok")) {
      ADD_FAILURE() << read[0] << "\n" << text;
      continue;
    }
    Json doc = read[0]["ok"];  // a copy: a missing key reads as null
    const std::string schema = raw(kSchema);
    EXPECT_EQ(key_names(doc), std::vector<std::string>{schema}) << text;
    Json& section = doc[schema];
    EXPECT_EQ(key_names(section), (std::vector<std::string>{"target", "tables"}));
    EXPECT_EQ(section["target"], "DW");
    EXPECT_EQ(section["tables"]["whitelist"], Json::array({raw(kTable), "PLAIN"}));
    Json& custom = section["tables"]["custom"];
    EXPECT_EQ(key_names(custom), (std::vector<std::string>{raw(kTable), "PLAIN"}));
    EXPECT_EQ(key_names(custom[raw(kTable)]), (std::vector<std::string>{"name", "columns", "keys"}));
    EXPECT_EQ(custom[raw(kTable)]["columns"][0]["name"], raw(kColumn));
    EXPECT_EQ(custom[raw(kTable)]["keys"], Json::array({raw(kColumn)}));
    EXPECT_EQ(custom["PLAIN"]["whereClause"], kFilter);
    EXPECT_EQ(custom["PLAIN"]["groupId"], raw(kGroup));

    // The disabled table, once uncommented, with its chain id still a comment.
    EXPECT_TRUE(read[1].contains("ok")) << read[1];
    Json disabled = read[1].value("ok", Json::object());
    EXPECT_EQ(key_names(disabled), std::vector<std::string>{schema});
    if (disabled.contains(schema)) {
      EXPECT_EQ(disabled[schema]["tables"]["whitelist"], Json::array({raw(kDisabledTable)}));
      EXPECT_EQ(key_names(disabled[schema]["tables"]["custom"][raw(kDisabledTable)]),
                (std::vector<std::string>{"name", "columns", "keys"}));
    }

    // The header names read back whole from their escaped form.
    EXPECT_EQ(read[2], Json({{"ok", raw(kConnection)}}));
    EXPECT_EQ(read[3], Json({{"ok", raw(kCatalog)}}));
    EXPECT_EQ(read[4], Json({{"ok", schema}}));
  }
}

TEST(CraftedNames, CommentedChainIdsKeepEveryLineOfTheirValue) {
  // A chain name with a kept line break and a line separator: its value
  // spans several lines, all of which must become comments.
  Json doc = Json::object();
  doc["S"]["tables"]["custom"]["T"]["keys"] = Json::array({"K"});
  doc["S"]["tables"]["custom"]["T"]["chainId"] = "C\nevil: 1\xE2\x80\xA8" "evil2: 2";
  doc["S"]["tables"]["custom"]["U"]["keys"] = Json::array({"K"});
  std::string commented = comment_out_chain_ids(yaml_dump(doc));
  std::vector<Json> read = qv::test::python_load_many({commented, comment_out_lines(commented)});
  ASSERT_TRUE(read[0].contains("ok")) << read[0] << "\n" << commented;
  Json expected = doc;
  expected["S"]["tables"]["custom"]["T"].erase("chainId");
  EXPECT_EQ(read[0]["ok"], expected) << commented;
  EXPECT_EQ(read[1], Json({{"ok", nullptr}})) << comment_out_lines(commented);
}

}  // namespace
}  // namespace qv::dbmoto
