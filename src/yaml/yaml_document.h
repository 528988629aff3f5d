// A read YAML document held compactly, with the position of every node: one
// array of 32-byte nodes and one array of text, no allocation per node. Reading
// builds it (yaml_read_document in yaml.h); the document check walks it, the
// writer writes it, and to_json() gives the document as JSON values.
// Read-only once built; safe to share between threads for reading.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "yaml/page_array.h"

namespace qv {

// Position of a node in the source text, 1-based (line 0: none).
struct YamlMark {
  int line = 0;
  int column = 0;
};

enum class YamlType : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, map, sequence };

// One node as stored, in 32 bytes. A collection's children are stored
// contiguously from `span.first`. A node copied through an alias, or a member
// brought in by a merge key ("<<"), shares the children of the node it copies
// and is marked `copy`: the nodes below it have no positions of their own
// there.
struct YamlEntry {
  // Keys of this many bytes or more keep their length in the text, before
  // their first byte.
  static constexpr std::uint8_t kLongKey = 0xFF;

  YamlType type = YamlType::null;
  bool copy = false;
  bool boolean = false;
  std::uint8_t key_size = 0;  // bytes of the member's key, or kLongKey
  std::uint32_t key = 0;      // text offset of the member's key
  union Value {
    struct Span {
      std::uint32_t first;  // first child's index (map, sequence) or text offset (string)
      std::uint32_t size;   // children (map, sequence) or bytes of text (string)
    } span;
    std::int64_t integer;
    std::uint64_t unsigned_integer;
    double floating;
  } value{};
  YamlMark mark;      // where the node is written
  YamlMark key_mark;  // where its key is written (members of a map)
};
static_assert(sizeof(YamlEntry) == 32, "nodes are meant to stay small");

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
  std::int64_t integer() const { return entry().value.integer; }
  std::uint64_t unsigned_integer() const { return entry().value.unsigned_integer; }
  double floating() const { return entry().value.floating; }
  std::string_view text() const;  // strings; empty for other types

  // Children of a map or sequence (0 for scalars).
  std::size_t size() const { return is_collection() ? entry().value.span.size : 0; }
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
  // Room for about this many bytes of text and nodes, so that the stores
  // grow seldom.
  void reserve(std::size_t text_bytes, std::size_t nodes) {
    text_.reserve(text_bytes);
    nodes_.reserve(nodes);
  }
  // Appends text and gives its offset.
  std::uint32_t add_text(std::string_view text);
  // Appends a member's key and sets the entry's key and key_size.
  void add_key(std::string_view key, YamlEntry& entry);
  // Appends the children of a collection; gives the index of the first.
  std::uint32_t add_children(const std::vector<YamlEntry>& children);
  void set_root(const YamlEntry& root) { root_ = root; }
  void add_repeated_key(RepeatedKey repeated) { repeated_keys_.push_back(std::move(repeated)); }
  std::string_view text_at(std::uint32_t offset, std::uint32_t size) const {
    return std::string_view(text_.data() + offset, size);
  }
  std::string_view text_of(const YamlEntry& e) const { return text_at(e.value.span.first, e.value.span.size); }
  std::string_view key_of(const YamlEntry& e) const {
    if (e.key_size != YamlEntry::kLongKey) return text_at(e.key, e.key_size);
    std::uint64_t size;
    std::memcpy(&size, text_.data() + e.key - sizeof size, sizeof size);
    return text_at(e.key, static_cast<std::uint32_t>(size));
  }
  const YamlEntry& at(std::uint32_t index) const { return nodes_[index]; }

 private:
  friend class YamlNode;
  static constexpr std::uint32_t kRoot = 0xFFFFFFFFu;

  YamlNode node_at(std::uint32_t index, const YamlEntry& e, const YamlNode* parent) const;
  Json to_json(const YamlEntry& e) const;

  PageArray<YamlEntry> nodes_;
  YamlEntry root_;
  PageArray<char> text_;
  std::vector<RepeatedKey> repeated_keys_;
};

}  // namespace qv
