// A read YAML document held compactly, with the position of every node: one
// array of nodes and one array of text, no allocation per node. Reading
// builds it (yaml_read_document in yaml.h); the document check walks it, the
// writer writes it, and to_json() gives the document as JSON values.
// Read-only once built; safe to share between threads for reading.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace qv {

// Position of a node in the source text, 1-based (line 0: none).
struct YamlMark {
  int line = 0;
  int column = 0;
};

enum class YamlType : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, map, sequence };

// One node as stored. A collection's children are stored contiguously from
// `first`. A node copied through an alias, or a member brought in by a merge
// key ("<<"), shares the children of the node it copies and is marked
// `copy`: the nodes below it have no positions of their own there.
struct YamlEntry {
  YamlType type = YamlType::null;
  bool copy = false;
  bool boolean = false;
  std::uint32_t size = 0;      // children (map, sequence) or bytes of text (string)
  std::uint32_t first = 0;     // first child's index (map, sequence) or text offset (string)
  std::uint32_t key = 0;       // text offset of the member's key
  std::uint32_t key_size = 0;  // its length
  YamlMark mark;               // where the node is written
  YamlMark key_mark;           // where its key is written (members of a map)
  union {
    std::int64_t integer;
    std::uint64_t unsigned_integer;
    double floating;
  } number{0};
};

class YamlDocument;

// A node of a document with the position to report for it: its own, or for
// a node without one (inside a copy), that of the nearest node above it that
// has one. A default-constructed node is "absent" (false in a test).
class YamlNode {
 public:
  YamlNode() = default;
  explicit operator bool() const { return doc_ != nullptr; }

  YamlType type() const { return entry().type; }
  bool is_null() const { return type() == YamlType::null; }
  bool is_boolean() const { return type() == YamlType::boolean; }
  // Signed or unsigned, as nlohmann's is_number_integer().
  bool is_integer() const { return type() == YamlType::integer || type() == YamlType::unsigned_integer; }
  bool is_number() const { return is_integer() || type() == YamlType::floating; }
  bool is_string() const { return type() == YamlType::string; }
  bool is_map() const { return type() == YamlType::map; }
  bool is_sequence() const { return type() == YamlType::sequence; }
  bool is_collection() const { return is_map() || is_sequence(); }

  bool boolean() const { return entry().boolean; }
  std::int64_t integer() const { return entry().number.integer; }
  std::uint64_t unsigned_integer() const { return entry().number.unsigned_integer; }
  double floating() const { return entry().number.floating; }
  std::string_view text() const;  // strings; empty for other types

  // Children of a map or sequence (0 for scalars).
  std::size_t size() const { return is_collection() ? entry().size : 0; }
  bool empty() const { return size() == 0; }
  YamlNode child(std::size_t index) const;  // index < size()
  std::string_view key() const;             // of a map member; empty otherwise
  // The member named `key`, or an absent node (also for non-maps).
  YamlNode find(std::string_view key) const;
  bool contains(std::string_view key) const { return static_cast<bool>(find(key)); }

  // Where to report the node, and its key (the node's own position when it
  // is not a member).
  YamlMark mark() const { return mark_; }
  YamlMark key_mark() const { return key_mark_; }
  // The node's own positions (line 0 inside copies).
  const YamlEntry& entry() const;
  bool own_positions() const { return !inside_copy_; }

  Json to_json() const;

 private:
  friend class YamlDocument;
  const YamlDocument* doc_ = nullptr;
  std::uint32_t index_ = 0;
  bool inside_copy_ = false;
  YamlMark mark_;
  YamlMark key_mark_;
};

class YamlDocument {
 public:
  YamlDocument() = default;
  YamlDocument(YamlDocument&&) = default;
  YamlDocument& operator=(YamlDocument&&) = default;

  // The root node; null for an empty document (reported at line 1, column 1).
  YamlNode root() const;
  // The node named by a JSON pointer ("" for the root, "/schemas/0/tables");
  // absent when there is none.
  YamlNode find(std::string_view pointer) const;
  Json to_json() const { return to_json(root_); }

  // Keys written more than once in one map: the last value is kept, at the
  // first key's place, so the earlier values are lost.
  struct RepeatedKey {
    std::string key;
    YamlMark first;  // the first occurrence
    YamlMark again;  // this occurrence
  };
  const std::vector<RepeatedKey>& repeated_keys() const { return repeated_keys_; }

  // --- building (the reader) ---------------------------------------------
  // Appends text and gives its offset; reserve_text avoids regrowing.
  void reserve_text(std::size_t bytes) { text_.reserve(bytes); }
  std::uint32_t add_text(std::string_view text);
  // Appends the children of a collection; gives the index of the first.
  std::uint32_t add_children(const std::vector<YamlEntry>& children);
  void set_root(const YamlEntry& root) { root_ = root; }
  void add_repeated_key(RepeatedKey repeated) { repeated_keys_.push_back(std::move(repeated)); }
  std::string_view text_at(std::uint32_t offset, std::uint32_t size) const {
    return std::string_view(text_.data() + offset, size);
  }
  const YamlEntry& at(std::uint32_t index) const {
    return blocks_[index >> kBlockBits][index & (kBlockSize - 1)];
  }

 private:
  friend class YamlNode;
  // Nodes live in fixed blocks: appending never moves them, and the store
  // never holds two copies while it grows.
  static constexpr unsigned kBlockBits = 14;
  static constexpr std::uint32_t kRoot = 0xFFFFFFFFu;
  static constexpr std::uint32_t kBlockSize = 1u << kBlockBits;

  YamlNode node_at(std::uint32_t index, const YamlEntry& e, const YamlNode* parent) const;
  Json to_json(const YamlEntry& e) const;

  std::vector<std::vector<YamlEntry>> blocks_;  // each reserved to kBlockSize
  std::uint32_t count_ = 0;
  YamlEntry root_;
  std::string text_;
  std::vector<RepeatedKey> repeated_keys_;
};

}  // namespace qv
