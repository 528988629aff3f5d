// Reading the rows of a metadata export. The export is a root element
// holding `tables` elements; each holds row elements (DBMMTables, DBMMFields,
// ...) whose children carry one value each. The file is cleaned and parsed in
// one streaming pass and only the values the converter reads are kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::dbmoto {

enum class RowKind {
  Groups,
  Replications,
  ReplStatuses,
  Connections,
  Catalogs,
  Schemas,
  Tables,
  Fields,
  FieldMappings,
};
constexpr int kRowKindCount = 9;

class RowSet;

// One row: its values by child element name. A child that is absent gives
// nullopt; an empty child gives an empty value.
class Row {
 public:
  Row(const RowSet& set, RowKind kind, std::size_t index) : set_(&set), kind_(kind), index_(index) {}
  std::optional<std::string_view> child(std::string_view name) const;
  // The value, or empty text when the child is absent.
  std::string_view text(std::string_view name) const { return child(name).value_or(std::string_view()); }
  // The first non-empty value among several names (DBMoto spells names
  // differently in different versions).
  std::string_view first_text(std::initializer_list<std::string_view> names) const;

 private:
  const RowSet* set_;
  RowKind kind_;
  std::size_t index_;
};

class RowSet {
 public:
  RowSet();
  std::size_t count(RowKind kind) const;
  Row row(RowKind kind, std::size_t index) const { return Row(*this, kind, index); }

  // Building (used by the reader).
  int kind_of(std::string_view element) const;  // -1 when not a row kind read
  int column_of(int kind, std::string_view child) const;
  void start_row(int kind);
  void reserve_text(std::size_t bytes) { arena_.reserve(bytes); }
  std::size_t value_start() const { return arena_.size(); }
  void append_value(const char* text, std::size_t len) { arena_.append(text, len); }
  // Keeps the text appended since `start` as the value of the column in the
  // last row of the kind, unless that column already has one.
  void end_value(int kind, int column, std::size_t start);

 private:
  friend class Row;
  struct Slot {
    std::uint32_t offset = 0;
    std::uint32_t length = kMissing;
  };
  static constexpr std::uint32_t kMissing = 0xFFFFFFFFu;
  // Rows are kept in blocks of kRowsPerBlock rows so that growing never
  // moves what was read.
  static constexpr std::size_t kRowsPerBlock = 4096;
  struct Table {
    std::vector<std::unique_ptr<Slot[]>> blocks;
    std::size_t rows = 0;
  };
  const Slot& slot(int kind, std::size_t row, int column) const;
  Slot& last_slot(int kind, int column);

  std::string arena_;
  Table tables_[kRowKindCount];
};

// Cleans and parses the file and collects its rows. Throws qv::Error when
// the file cannot be read or parsed, or when it declares entities (entity
// declarations are refused: expanding them could exhaust memory).
RowSet read_rows(const std::string& xml_path);

}  // namespace qv::dbmoto
