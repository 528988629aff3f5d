/*
 * Streams an XML export through a libxml2 SAX2 push parser and keeps the text of selected child
 * elements in a RowSet. The callbacks share one ReadState. on_start and on_end track element depth
 * to tell apart the `tables` level, row elements (depth 2) and value elements (depth 3). on_text
 * appends character data to the RowSet's single text arena, and end_value records each value as an
 * offset and length slot in per-kind tables allocated in blocks. An entity declaration or the
 * first error stops feeding chunks, and read_rows turns either one into a thrown Error.
 */
#include "dbmoto/xml_rows.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/errors.h"
#include "core/text.h"
#include "dbmoto/xml_cleaning.h"

namespace qv::dbmoto {
namespace {

// The element name of one row kind and the child names kept for it. A child's position in
// `children` is its column, and the list's size is the number of slots per row.
struct KindSpec {
  const char* element;
  std::vector<std::string_view> children;
};

// Indexed by the int value of RowKind, so the entries must stay in the enum's order. Different
// spellings of one field, such as "n", "Name" and "name", are separate columns that
// Row::first_text reads in turn.
const std::array<KindSpec, kRowKindCount>& kind_specs() {
  static const std::array<KindSpec, kRowKindCount> kinds = {{
      {"DBMMGroups", {"GroupID", "Name", "Type", "Description"}},
      {"DBMMReplications", {"ReplicationID", "GroupID", "Name", "ReplStatus", "SrcTableID", "TrgTableID"}},
      {"DBMMReplStatuses", {"ReplicationID", "Properties", "TransactionID", "TransactionTS"}},
      {"DBMMConnections", {"ConnectionID", "n", "Name", "name", "IsSource", "ConnectParams", "Type"}},
      {"DBMMCatalogs", {"CatalogID", "Name", "n", "name"}},
      {"DBMMSchemas", {"SchemaID", "ConnectionID", "CatalogID", "n", "Name", "name"}},
      {"DBMMTables", {"TableID", "SchemaID", "n", "Name", "name"}},
      {"DBMMFields",
       {"FieldID", "TableID", "n", "Name", "name", "Type", "Size", "Precision", "Scale", "AllowNull",
        "PrimaryKeyPos"}},
      {"DBMMFieldMappings",
       {"FieldMappingID", "ReplicationID", "SrcFieldID", "TrgFieldID", "SrcExpression", "IsForth"}},
  }};
  return kinds;
}

// Slots per row of the kind. For DBMMFields this is 11, so row 5000 of that kind sits in block 1
// at slot (5000 % 4096) * 11 + column = 9944 + column.
std::size_t stride(int kind) { return kind_specs()[kind].children.size(); }

// Parser state while reading: depth 0 is the root, 1 a `tables` element, 2 a
// row, 3 a value.
struct ReadState {
  // Destination of every value; read_rows sets it before the first chunk is parsed.
  RowSet* rows = nullptr;
  // Kept so that on_entity_declaration can call xmlStopParser on the running parse.
  xmlParserCtxtPtr ctxt = nullptr;
  int depth = 0;
  // True only between the start and end of a `tables` element at level 1, so row elements anywhere
  // else are ignored.
  bool in_tables = false;
  // Kind of the current row element, or -1 when its name is not a kept kind; every value element
  // under such a row is then skipped.
  int kind = -1;
  // Column of the current value element, or -1 when its name is not in the kind's list.
  int column = -1;
  // Set once a value element contains a nested element; later direct text of that value is not
  // appended.
  bool value_has_child = false;
  // Arena size when the value element opened; the text appended since then becomes the value.
  std::size_t value_start = 0;
  // Checked between chunks to stop feeding, and afterwards to refuse the file.
  bool declares_entities = false;
  // Only the first error is stored; on_error ignores the ones after it.
  std::string error;
};

// xmlChar is unsigned char, so the cast reads the NUL-terminated name as chars.
std::string_view as_view(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// `depth` counts the elements already open, so each branch tests the level of the new element. The
// increment at the end runs for every element, kept or not, which keeps on_end in step.
void on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
              int, int, const xmlChar**) {
  auto* st = static_cast<ReadState*>(ctx);
  std::string_view name = as_view(localname);
  // Every level-1 element resets the flag, so only a `tables` child of the root enables rows.
  if (st->depth == 1) {
    st->in_tables = name == "tables";
  } else if (st->depth == 2 && st->in_tables) {
    // An unknown row element yields -1 and starts no row, so none of its values are stored.
    st->kind = st->rows->kind_of(name);
    if (st->kind >= 0) st->rows->start_row(st->kind);
  } else if (st->depth == 3 && st->kind >= 0) {
    // value_start is taken even for an unknown column, so end_value can always cut the arena back
    // to it.
    st->column = st->rows->column_of(st->kind, name);
    st->value_has_child = false;
    st->value_start = st->rows->value_start();
  } else if (st->depth == 4) {
    st->value_has_child = true;  // text after a nested element is not the value
  }
  ++st->depth;
}

// Decrements first, so each test sees the level of the element that is closing, mirroring
// on_start.
void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* st = static_cast<ReadState*>(ctx);
  --st->depth;
  if (st->depth == 3) {
    // Runs for empty values too, so an empty child gives a slot of length 0 rather than a missing
    // one.
    if (st->column >= 0) st->rows->end_value(st->kind, st->column, st->value_start);
    st->column = -1;
  } else if (st->depth == 2) {
    // After a row closes, value elements are no longer read until the next kept row opens.
    st->kind = -1;
  } else if (st->depth == 1) {
    st->in_tables = false;
  }
}

// Both character data and CDATA blocks arrive here. One text node may come in several calls, and
// each piece is appended in turn.
void on_text(void* ctx, const xmlChar* ch, int len) {
  auto* st = static_cast<ReadState*>(ctx);
  if (st->depth == 4 && st->column >= 0 && !st->value_has_child) {
    st->rows->append_value(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
  }
}

// Any entity declaration in the document type stops the parse at once; read_rows then refuses the
// file.
void on_entity_declaration(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  auto* st = static_cast<ReadState*>(ctx);
  st->declares_entities = true;
  xmlStopParser(st->ctxt);
}

// Structured error handler. Warnings below XML_ERR_ERROR are ignored, and only the first error is
// kept together with its position; int2 carries the column in libxml2's error record.
void on_error(void* ctx, xmlErrorPtr error) {
  auto* st = static_cast<ReadState*>(ctx);
  if (!st->error.empty() || error == nullptr || error->level < XML_ERR_ERROR) return;
  std::string message = trim(error->message ? error->message : "unknown error");
  st->error = message + " (line " + std::to_string(error->line) + ", column " +
              std::to_string(error->int2) + ")";
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string_view> Row::child(std::string_view name) const {
  // A name that is not in the kind's list gives nullopt, just as an absent child would.
  int column = set_->column_of(static_cast<int>(kind_), name);
  if (column < 0) return std::nullopt;
  const RowSet::Slot& slot = set_->slot(static_cast<int>(kind_), index_, column);
  // Every slot starts as kMissing when its block is allocated, so a column this row never filled
  // reads as absent.
  if (slot.length == RowSet::kMissing) return std::nullopt;
  // The view points into the RowSet's arena and is valid only as long as that RowSet lives.
  return std::string_view(set_->arena_).substr(slot.offset, slot.length);
}

// Empty and absent values are both passed over. With {"n", "Name", "name"} and only "name" filled,
// the third value is returned; if none has text, the result is empty.
std::string_view Row::first_text(std::initializer_list<std::string_view> names) const {
  for (std::string_view name : names) {
    std::string_view value = text(name);
    if (!value.empty()) return value;
  }
  return {};
}

RowSet::RowSet() = default;

std::size_t RowSet::count(RowKind kind) const { return tables_[static_cast<int>(kind)].rows; }

// Row r of a kind lives in block r / kRowsPerBlock at slot (r % kRowsPerBlock) * stride + column.
// Callers must pass a row below count(kind) and a column taken from column_of.
const RowSet::Slot& RowSet::slot(int kind, std::size_t row, int column) const {
  const Table& t = tables_[kind];
  return t.blocks[row / kRowsPerBlock][(row % kRowsPerBlock) * stride(kind) + column];
}

// Valid only after start_row has run for the kind; with no rows, rows - 1 would wrap.
RowSet::Slot& RowSet::last_slot(int kind, int column) {
  Table& t = tables_[kind];
  std::size_t row = t.rows - 1;
  return t.blocks[row / kRowsPerBlock][(row % kRowsPerBlock) * stride(kind) + column];
}

// Linear search over the nine kind names; returns -1 when none matches.
int RowSet::kind_of(std::string_view element) const {
  const auto& kinds = kind_specs();
  for (int k = 0; k < kRowKindCount; ++k) {
    if (element == kinds[k].element) return k;
  }
  return -1;
}

// Returns the first match; each kind's list holds no repeated names.
int RowSet::column_of(int kind, std::string_view child) const {
  const auto& children = kind_specs()[kind].children;
  for (std::size_t c = 0; c < children.size(); ++c) {
    if (children[c] == child) return static_cast<int>(c);
  }
  return -1;
}

// Allocates a new block whenever the row count reaches a multiple of kRowsPerBlock, including for
// the first row. Only the vector of block pointers grows, so slots already filled never move.
void RowSet::start_row(int kind) {
  Table& t = tables_[kind];
  if (t.rows % kRowsPerBlock == 0) t.blocks.emplace_back(new Slot[kRowsPerBlock * stride(kind)]);
  ++t.rows;
}

// The value is the arena text from `start` to the end. That text is dropped, by shrinking the
// arena back to `start`, when the column already holds a value from an earlier child of the same
// name, or when the offset or length would not fit below the kMissing marker in 32 bits.
void RowSet::end_value(int kind, int column, std::size_t start) {
  Slot& slot = last_slot(kind, column);
  if (slot.length != kMissing || start > 0xFFFFFFF0u || arena_.size() - start > 0xFFFFFFF0u) {
    arena_.resize(start);  // the first occurrence of a child counts
    return;
  }
  slot.offset = static_cast<std::uint32_t>(start);
  slot.length = static_cast<std::uint32_t>(arena_.size() - start);
}

// Slots hold offsets into the arena rather than pointers, so returning the RowSet by value keeps
// every value readable.
RowSet read_rows(const std::string& xml_path) {
  RowSet rows;
  ReadState state;
  state.rows = &rows;

  xmlSAXHandler sax;
  // Zeroing the handler leaves every callback not set below as null, so libxml2 skips those
  // events.
  std::memset(&sax, 0, sizeof sax);
  // XML_SAX2_MAGIC makes libxml2 call the namespace-aware startElementNs and endElementNs
  // callbacks with their argument lists.
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = on_start;
  sax.endElementNs = on_end;
  sax.characters = on_text;
  sax.cdataBlock = on_text;
  sax.entityDecl = on_entity_declaration;
  sax.serror = on_error;

  // A document type makes the parser build a document of its own to hold
  // it; it goes with the parser.
  auto free_parser = [](xmlParserCtxtPtr c) {
    if (c->myDoc != nullptr) xmlFreeDoc(c->myDoc);
    xmlFreeParserCtxt(c);
  };
  std::unique_ptr<xmlParserCtxt, decltype(free_parser)> ctxt(
      xmlCreatePushParserCtxt(&sax, &state, nullptr, 0, xml_path.c_str()), free_parser);
  if (!ctxt) throw Error("Cannot create an XML parser");
  // Set before any chunk is parsed, because on_entity_declaration may need it from the first chunk
  // on.
  state.ctxt = ctxt.get();
  // No network, no DTD loading, no entity substitution; the text handed over
  // is already UTF-8 whatever the declaration says.
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
  xmlSwitchEncoding(ctxt.get(), XML_CHAR_ENCODING_UTF8);

  // Values take less room than the file; reserving it up front spares the
  // copies of a growing buffer (pages never written are never used).
  std::error_code size_error;
  // A size error only skips the reservation; parsing goes ahead without it.
  auto file_size = std::filesystem::file_size(xml_path, size_error);
  if (!size_error) rows.reserve_text(static_cast<std::size_t>(file_size));

  // After an entity declaration or an error, no further chunk reaches the parser.
  auto stopped = [&] { return state.declares_entities || !state.error.empty(); };
  std::size_t fed = 0;
  // Every piece is counted in `fed`, even after a stop, so the emptiness test measures the cleaned
  // text rather than what was parsed.
  clean_xml_file(xml_path, [&](std::string_view piece) {
    fed += piece.size();
    if (stopped()) return;
    xmlParseChunk(ctxt.get(), piece.data(), static_cast<int>(piece.size()), 0);
  });
  // Checked before the final parse call, so an empty file gets this message instead of a parser
  // error.
  if (fed == 0) throw Error("Could not parse XML file " + xml_path + ": the file is empty");
  // The terminating call with 1 lets the parser report a document left unclosed; it is skipped
  // after a stop.
  if (!stopped()) xmlParseChunk(ctxt.get(), nullptr, 0, 1);

  if (state.declares_entities) {
    throw Error("XML file " + xml_path +
                " declares entities in its document type; such files are refused");
  }
  // wellFormed also catches failures that produced no stored message.
  if (!state.error.empty() || !ctxt->wellFormed) {
    std::string why = state.error.empty() ? std::string("not well-formed") : state.error;
    throw Error("Could not parse XML file " + xml_path + ": " + why);
  }
  return rows;
}

}  // namespace qv::dbmoto
