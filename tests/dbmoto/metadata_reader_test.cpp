/*
 * Tests the reader that turns a DBMoto XML export into the Metadata model, together with the
 * helpers in database_types. parse_xml fills both the model and the ConversionStats and prints its
 * progress; the read helper captures all three so a test can check contents, counts and the order
 * of messages from one parse. Most cases use fixture files, while the rest write small exports
 * into a ScratchDir with wrap and spit. Exceptions of type Error are expected for missing paths
 * and unreadable time stamps.
 */
#include "dbmoto/metadata_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "dbmoto/converter_test_support.h"
#include "dbmoto/database_types.h"
#include "log/log.h"

namespace qv::dbmoto {
namespace {

using testing::fixture;
using testing::ScratchDir;
using testing::spit;

// Results of one parse, so each test needs a single read call.
struct Read {
  Metadata metadata;
  ConversionStats stats;
  std::vector<std::string> printed;
};

// The capture lives across the whole parse, and its lines are taken while it is still in scope, so
// every progress message of parse_xml ends up in printed.
Read read(const std::string& path) {
  Read r;
  OutputCapture capture;
  r.metadata = parse_xml(path, r.stats);
  r.printed = capture.printed_lines();
  return r;
}

// Position of a printed line, or -1.
long line_index(const std::vector<std::string>& lines, const std::string& line) {
  // Matches whole lines exactly and gives the first occurrence; -1 makes a later EXPECT_GT against
  // a found index fail for a missing line.
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
}

// Smallest export the reader accepts: the rows go straight inside the tables element of the
// DBMotoMetadata root.
std::string wrap(const std::string& rows) {
  return "<?xml version=\"1.0\"?><DBMotoMetadata><tables>" + rows + "</tables></DBMotoMetadata>";
}

TEST(MetadataReader, BuildsTheModelInDocumentOrder) {
  Read r = read(fixture("replication_export.xml"));
  const Metadata& m = r.metadata;

  ASSERT_EQ(m.connections.size(), 3u);
  // find gives a pointer that is null for an unknown id, so these dereferences rely on the fixture
  // holding the id.
  const Connection& as400 = *m.connections.find("1");
  EXPECT_TRUE(as400.is_source);  // "y" in any case
  EXPECT_EQ(as400.database_type, "IBM.DB2.i");
  EXPECT_EQ(as400.dbms_version, "7.4");
  EXPECT_EQ(as400.connection_type, "Native");
  EXPECT_EQ(connect_param(as400.connect_params, "readonly"), "");
  EXPECT_EQ(as400.schema_ids, (std::vector<std::string>{"10", "11"}));
  EXPECT_FALSE(m.connections.find("3")->is_source);  // no IsSource: a target
  EXPECT_EQ(m.connections.find("3")->database_type, "SQL Server");
  EXPECT_EQ(m.connections.find("3")->name, "SQLSRV_EU");

  // A schema is dropped when its ConnectionID names no known connection.
  EXPECT_FALSE(m.schemas.contains("99"));  // its connection is unknown
  EXPECT_EQ(m.schemas.find("11")->catalog_name, std::optional<std::string>("PRODDB"));
  EXPECT_EQ(m.schemas.find("10")->catalog_name, std::nullopt);

  const Table& orders = *m.tables.find("100");
  // Key order is document order, not PrimaryKeyPos order.
  EXPECT_EQ(orders.primary_keys, (std::vector<std::string>{"ORDER_LINE", "ORDER_ID"}));
  ASSERT_EQ(orders.fields.size(), 5u);
  EXPECT_EQ(orders.fields[1].type, "DECIMAL");     // trimmed
  EXPECT_EQ(orders.fields[2].type, "TIMESTAMP");   // DBMoto's TIMESTMP
  EXPECT_TRUE(orders.fields[2].allow_null);        // no AllowNull
  EXPECT_FALSE(orders.fields[3].allow_null);       // empty AllowNull
  EXPECT_TRUE(orders.fields[4].allow_null);        // "y"
  EXPECT_EQ(orders.fields[4].type, "VARCHAR");     // no type
  EXPECT_EQ(orders.fields[4].data_length, 0);      // unreadable size
  EXPECT_EQ(orders.fields[3].numeric_scale, 2);
  // Tables are kept even when their schema is unknown: 14 are counted in all, but only 13 are
  // linked to schemas.
  EXPECT_TRUE(m.tables.contains("900"));           // listed though its schema is unknown
  EXPECT_EQ(m.tables.find("900")->fields.size(), 1u);
  EXPECT_EQ(m.tables.find("105")->fields[0].name, "NOTE TE XT");
  EXPECT_EQ(m.tables.find("105")->fields[1].name, "CAT EGORY");

  EXPECT_EQ(m.groups.size(), 1u);
  EXPECT_EQ(m.groups.find("1")->description, "Core sales tables");
  EXPECT_EQ(m.chains.find("2")->name, "NIGHTLY_CHAIN");
  EXPECT_EQ(m.replications.size(), 6u);  // 507 has no group
  EXPECT_EQ(m.replications.find("504")->status, "3");

  EXPECT_EQ(*m.refresh_filters.find("501"),
            "STATUS = 'A' AND REGION IN ('N';'S') AND NOTE <> '&' AND CODE <> '\xC2\xA9\xE2\x89\x82\xCC\xB8&' "
            "AND PATH = 'C:\\TMP'");
  EXPECT_FALSE(m.refresh_filters.contains("502"));  // blank filter

  EXPECT_EQ(*m.source_to_target_schemas.find("SALES"), "dbo");
  EXPECT_EQ(*m.source_to_target_schemas.find("HR"), "dbo");

  const auto& mappings = *m.field_mappings.find("501");
  std::vector<std::string> keys;
  for (const auto& [key, mapping] : mappings) keys.push_back(key);
  // Mappings come back in insertion order, not sorted: sorting would put "1001" before "1002".
  EXPECT_EQ(keys, (std::vector<std::string>{"1002", "1001", "expr_2005"}));  // 1004 is not forth
  EXPECT_EQ(mappings.find("expr_2005")->kind, MappingKind::Expression);
  EXPECT_EQ(*m.record_id_mappings.find("503")->find("2011"), "[!RecordID]");
  EXPECT_EQ(*m.field_names.name_of("200", "2002"), "ORDER_NO");
  // The lookup is keyed by table id and field id, and it answers even for a table id that is not
  // in the model.
  EXPECT_EQ(*m.field_names.name_of("12345", "9999"), "NO_TABLE");

  EXPECT_EQ(r.stats.total_connections, 3u);
  EXPECT_EQ(r.stats.source_connections, 1u);
  EXPECT_EQ(r.stats.target_connections, 2u);
  EXPECT_EQ(r.stats.schemas, 4u);
  EXPECT_EQ(r.stats.tables, 14u);
  EXPECT_EQ(r.stats.tables_with_fields, 13u);
  EXPECT_EQ(r.stats.tables_with_primary_keys, 4u);
  // 28 fields in all, including the one under the unknown table, which matches the 28 entries of
  // the field-name lookup.
  EXPECT_EQ(r.stats.fields, 28u);  // the field of an unknown table counts too
  EXPECT_EQ(r.stats.primary_keys, 6u);
  EXPECT_EQ(r.stats.connection_details[2].role, "TARGET");
}

// For JRNLIB/QSQJRN the fixture has ts 1700000000 first and then 1600000000, which replaces it as
// older. A third checkpoint with an equal ts is skipped because the rule is ts >= existing. The
// printed lines must appear in that order.
TEST(MetadataReader, KeepsTheOldestCheckpointPerJournal) {
  Read r = read(fixture("replication_export.xml"));
  const auto& journals = r.metadata.journal_checkpoints;
  ASSERT_EQ(journals.size(), 2u);
  const JournalCheckpoint& qsq = *journals.find("JRNLIB")->find("QSQJRN");
  EXPECT_EQ(qsq.receiver_name, "QSQJRN0041");
  EXPECT_EQ(qsq.sequence_number, "00000000000000000099");
  EXPECT_EQ(qsq.timestamp, 1600000000);
  const JournalCheckpoint& hr = *journals.find("HRLIB")->find("HRJRN");
  // The HRLIB checkpoint still reads as a sequence number of twenty zeros and a timestamp of 0.
  EXPECT_EQ(hr.sequence_number, std::string(20, '0'));
  EXPECT_EQ(hr.timestamp, 0);
  EXPECT_FALSE(journals.contains("AUDLIB"));  // no receiver library

  const auto& p = r.printed;
  long found_newer = line_index(p, "  Found journal checkpoint for journalLibrary 'JRNLIB', journal 'QSQJRN': "
                                   "seq=00000000000000012345, ts=1700000000");
  long found_older = line_index(p, "  Found journal checkpoint for journalLibrary 'JRNLIB', journal 'QSQJRN': "
                                   "seq=00000000000000000099, ts=1600000000");
  long skipped = line_index(p, "  Skipped newer checkpoint for journalLibrary 'JRNLIB', journal 'QSQJRN' "
                               "(ts=1600000000 >= existing ts=1600000000)");
  EXPECT_GE(found_newer, 0);
  EXPECT_GT(found_older, found_newer);
  EXPECT_GT(skipped, found_older);
}

TEST(MetadataReader, PrintsItsProgress) {
  Read r = read(fixture("replication_export.xml"));
  const std::vector<std::string> expected_in_order = {
      "Parsing XML: " + fixture("replication_export.xml"),
      "Extracting groups and chains...",
      "  Found group: CORE (ID: 1)",
      "  Found chain: NIGHTLY_CHAIN (ID: 2)",
      "Extracting connections...",
      "  Found source connection: AS400_PROD (ID: 1) -> IBM.DB2.i (7.4)",
      "  Found target connection: SQLSRV_EU (ID: 3) -> SQL Server (unknown version)",
      "Found 3 database connections (1 source, 2 target)",
      "  Found catalog: PRODDB (ID: 1)",
      "Extracting schemas...",
      "  Found schema: HR (ID: 11) (database: PRODDB)",
      "Found 4 schemas linked to connections",
      "Extracting tables...",
      "Found 13 tables linked to schemas (out of 14 total tables)",
      "Extracting fields and primary keys...",
      "    Found primary key: ORDER_LINE in table ORDERS (Table ID: 100) - PrimaryKeyPos=2",
      "    Skipping non-primary key: ORDER_TS in table ORDERS (Table ID: 100) - PrimaryKeyPos=0",
      "    Warning: Invalid PrimaryKeyPos value 'x1' for field AMOUNT in table ORDERS (Table ID: 100)",
      "Found 28 fields linked to tables",
      "Found 6 primary keys (PrimaryKeyPos>=1)",
      "Skipped 1 non-primary key fields (PrimaryKeyPos=0)",
      "Tables with fields: 13",
      "Tables without fields: 1",
      "Tables with primary keys: 4",
      "Building source-to-target schema mappings...",
      "  Mapped source schema 'SALES' (AS400_PROD) -> target schema 'dbo' (SQLSRV_DW)",
      "  Warning: Source schema 'SALES' maps to multiple targets: 'dbo' and 'sales_eu'",
      "Found 2 unique source-to-target schema mappings",
      "Extracting field mappings...",
      "    Found [!RecordID] mapping: replication 503, target field 2011",
      "Found 7 field mappings across 4 replications",
      "Building field ID to name lookup...",
      "Built lookup with 28 field ID entries",
      "Found 1 groups",
      "Found 1 chains",
      "Found 6 replications",
  };
  // Starting at -1 lets the first line sit at index 0. A missing line fails but leaves previous
  // where it was, so the lines after it are still checked against the last one found.
  long previous = -1;
  for (const std::string& line : expected_in_order) {
    long at = line_index(r.printed, line);
    EXPECT_GT(at, previous) << "missing or out of order: " << line;
    if (at >= 0) previous = at;
  }
}

// TransactionID 12345 is left-padded to 20 digits (15 zeros, then 12345), and " 42 " is trimmed
// before it is read as a number. A non-numeric TransactionTS such as "soon" makes the whole parse
// throw rather than default to 0.
TEST(MetadataReader, PadsSequenceNumbersAndRefusesBadTimestamps) {
  ScratchDir dir;
  const std::string props =
      "<Properties>JournalLibrary=L;JournalName=J;ReceiverLibrary=L;ReceiverName=R</Properties>";
  spit(dir / "seq.xml", wrap("<DBMMReplStatuses><ReplicationID>1</ReplicationID>" + props +
                             "<TransactionID>12345</TransactionID><TransactionTS> 42 </TransactionTS>"
                             "</DBMMReplStatuses>"));
  Read r = read(dir / "seq.xml");
  const JournalCheckpoint& cp = *r.metadata.journal_checkpoints.find("L")->find("J");
  EXPECT_EQ(cp.sequence_number, "00000000000000012345");
  EXPECT_EQ(cp.timestamp, 42);

  spit(dir / "bad_ts.xml", wrap("<DBMMReplStatuses><ReplicationID>1</ReplicationID>" + props +
                                "<TransactionTS>soon</TransactionTS></DBMMReplStatuses>"));
  ConversionStats stats;
  EXPECT_THROW(parse_xml(dir / "bad_ts.xml", stats), Error);
}

TEST(MetadataReader, ReportsMissingPaths) {
  ConversionStats stats;
  // FAIL is reached only if parse_xml returns instead of throwing; both messages are compared word
  // for word.
  try {
    parse_xml("", stats);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "XML path is required. Provide it via CLI argument or XML_PATH environment variable.");
  }
  try {
    parse_xml("/no/such/export.xml", stats);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "XML file not found: /no/such/export.xml");
  }
}

// The names come back as UTF-8 with two- and three-byte sequences. Some characters come out as
// "?", and the trailing space of the last field name is kept.
TEST(MetadataReader, DecodesWindows1252) {
  Read r = read(fixture("windows1252_export.xml"));
  const Table& cafe = *r.metadata.tables.find("1");
  EXPECT_EQ(cafe.name, "CAF\xC3\x89");
  ASSERT_EQ(cafe.fields.size(), 3u);
  EXPECT_EQ(cafe.fields[0].name, "PRIX\xE2\x82\xAC");
  EXPECT_EQ(cafe.fields[1].name, "X?Y");
  EXPECT_EQ(cafe.fields[2].name, "CR\xC3\x89?E ");
  EXPECT_EQ(r.metadata.connections.find("2")->name, "ENTREP\xC3\x94T");
}

// Recognition ignores case and surrounding spaces and accepts several spellings, yet rejects
// "mssql2". A timestamp-like type becomes datetime2 only when the source is IBM i and the target
// is SQL Server, with the type name matched in any case. Other types and other pairs pass through
// unchanged, and so does an empty type.
TEST(DatabaseTypes, RecognisesDatabasesAndMapsTypes) {
  for (const char* t : {"Microsoft.SqlServer", " MSSQL ", "SQL Server 2019", "vendor.sqlserver", "sqlserver"}) {
    EXPECT_TRUE(is_mssql_database(t)) << t;
  }
  for (const char* t : {"", "Oracle", "mssql2", "IBM.DB2.i"}) EXPECT_FALSE(is_mssql_database(t)) << t;
  for (const char* t : {"IBM.DB2.i", "db2.iSeries", "AS400", "IBM i 7.4", "ibmi"}) {
    EXPECT_TRUE(is_ibmi_database(t)) << t;
  }
  for (const char* t : {"", "DB2 LUW", "Microsoft.SqlServer"}) EXPECT_FALSE(is_ibmi_database(t)) << t;

  EXPECT_EQ(map_type_for_target("timestmp", "IBM.DB2.i", "Microsoft.SqlServer"), "datetime2");
  EXPECT_EQ(map_type_for_target("TIMESTAMP", "AS400", "mssql"), "datetime2");
  EXPECT_EQ(map_type_for_target("DateTime", "AS400", "mssql"), "datetime2");
  EXPECT_EQ(map_type_for_target("DATE", "AS400", "mssql"), "DATE");
  EXPECT_EQ(map_type_for_target("TIMESTAMP", "Oracle", "mssql"), "TIMESTAMP");
  EXPECT_EQ(map_type_for_target("TIMESTAMP", "AS400", "Oracle"), "TIMESTAMP");
  EXPECT_EQ(map_type_for_target("", "AS400", "mssql"), "");
}

TEST(MetadataReader, ReadsMegabytesOfEscapedPropertiesWhole) {
  // Every ";" of these values is escaped: a million of them in the filter.
  auto repeated = [](const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  ScratchDir dir;
  // Each raw piece "a\;\=" has five characters and unescapes to "a;=", three characters, so a
  // million pieces give 3,000,000. The journal name of 400,000 "j\;" pieces gives 800,000
  // characters. Both must arrive whole, and the unescaped ";" must not split the properties.
  spit(dir / "escaped.xml",
       wrap("<DBMMReplStatuses><ReplicationID>7</ReplicationID><Properties>RefreshFilter=" +
            repeated("a\\;\\=", 1'000'000) + ";JournalLibrary=L;JournalName=" + repeated("j\\;", 400'000) +
            ";ReceiverLibrary=R;ReceiverName=R</Properties></DBMMReplStatuses>"));
  Read r = read(dir / "escaped.xml");
  const std::string* filter = r.metadata.refresh_filters.find("7");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->size(), 3'000'000u);
  EXPECT_EQ(*filter, repeated("a;=", 1'000'000));
  const auto* journals = r.metadata.journal_checkpoints.find("L");
  ASSERT_NE(journals, nullptr);
  ASSERT_EQ(journals->size(), 1u);
  EXPECT_EQ(journals->begin()->second.journal_name, repeated("j;", 400'000));
}

TEST(DatabaseTypes, ReadsParameterAndPropertyTexts) {
  // Keys ignore case and are trimmed, so the later "server=other" replaces " Server = host ". The
  // empty segment between ";;" is skipped, the value splits only at the first "=" (giving "a=b"),
  // and "Flag" with no "=" reads as empty. That leaves three entries.
  ConnectParams params = parse_connect_params(" Server = host ;; DB=a=b ;Flag; server=other");
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(connect_param(params, "server"), "other");
  EXPECT_EQ(connect_param(params, "db"), "a=b");
  EXPECT_EQ(connect_param(params, "flag"), "");

  // "\;" and "\=" unescape to ";" and "=". A blank RefreshFilter gives way to a later non-blank
  // one. The C++ "\\\\" is two backslashes, which become one, and "&lt\;" becomes "<" once
  // unescaped. An absent key gives nullopt.
  EXPECT_EQ(refresh_filter_from_properties("X=1;RefreshFilter=A\\;B\\=C;Y=2"), "A;B=C");
  EXPECT_EQ(refresh_filter_from_properties("RefreshFilter= ;RefreshFilter=second"), "second");
  EXPECT_EQ(refresh_filter_from_properties("RefreshFilter=a\\\\b &lt\\; c"), "a\\b < c");
  EXPECT_EQ(refresh_filter_from_properties("Other=1"), std::nullopt);

  // Surrounding spaces, a sign and single underscores between digits are accepted. Empty text,
  // fractions, doubled or leading underscores, letters and values too big for the type give
  // nullopt.
  EXPECT_EQ(parse_integer(" 42 "), 42);
  EXPECT_EQ(parse_integer("-7"), -7);
  EXPECT_EQ(parse_integer("1_000"), 1000);
  for (const char* bad : {"", "1.5", "1__0", "_1", "x", "99999999999999999999"}) {
    EXPECT_EQ(parse_integer(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qv::dbmoto
