/*
 * Reads values out of a compact YAML document: the nodes are stored in a flat array, and each
 * container's children sit in one contiguous span. Keys and string values are offsets into a
 * single text buffer. YamlNode is a light handle that holds the document, a node index and the
 * source positions it inherits. The add_* methods build that storage during reading and refuse
 * sizes beyond the 32-bit offsets and indexes.
 */
#include "yaml/yaml_document.h"

#include <algorithm>
#include <charconv>

#include "core/errors.h"

namespace qv {

const YamlEntry& YamlNode::entry() const {
  // The root is stored apart from the node array; kRoot is a reserved index that stands for it.
  return index_ == YamlDocument::kRoot ? doc_->root_ : doc_->at(index_);
}

std::string_view YamlNode::text() const {
  const YamlEntry& e = entry();
  return e.type == YamlType::string ? doc_->text_of(e) : std::string_view();
}

std::string_view YamlNode::key() const {
  if (index_ == YamlDocument::kRoot) return {};
  return doc_->key_of(entry());
}

YamlNode YamlNode::child(std::size_t index) const {
  // Children are contiguous, so the index is added to the first child's position; no range check
  // is done here.
  auto i = static_cast<std::uint32_t>(entry().value.span.first + index);
  return doc_->node_at(i, doc_->at(i), this);
}

// Linear scan of the map's members; the first member with an equal key is returned, and an empty
// node comes back for a missing key or a non-map.
YamlNode YamlNode::find(std::string_view key) const {
  if (!doc_ || !is_map()) return {};
  const YamlEntry& e = entry();
  for (std::uint32_t i = e.value.span.first, end = i + e.value.span.size; i < end; ++i) {
    const YamlEntry& member = doc_->at(i);
    if (doc_->key_of(member) == key) return doc_->node_at(i, member, this);
  }
  return {};
}

Json YamlNode::to_json() const { return doc_->to_json(entry()); }

// Straight from the stored nodes: positions play no part in the values.
Json YamlDocument::to_json(const YamlEntry& e) const {
  switch (e.type) {
    case YamlType::null: return Json();
    case YamlType::boolean: return Json(e.boolean);
    case YamlType::integer: return Json(e.value.integer);
    case YamlType::unsigned_integer: return Json(e.value.unsigned_integer);
    case YamlType::floating: return Json(e.value.floating);
    case YamlType::string: return Json(std::string(text_of(e)));
    case YamlType::sequence: {
      const auto [first, size] = e.value.span;
      Json out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(size);
      for (std::uint32_t i = 0; i < size; ++i) items.push_back(to_json(at(first + i)));
      return out;
    }
    case YamlType::map: {
      const auto [first, size] = e.value.span;
      Json out(Json::value_t::object);
      auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
      members.reserve(size);
      for (std::uint32_t i = 0; i < size; ++i) {
        const YamlEntry& member = at(first + i);
        members.emplace_back(std::string(key_of(member)), to_json(member));
      }
      return out;
    }
  }
  return Json();
}

YamlNode YamlDocument::node_at(std::uint32_t index, const YamlEntry& e, const YamlNode* parent) const {
  YamlNode n;
  n.doc_ = this;
  n.index_ = index;
  if (!parent) {
    n.mark_ = n.key_mark_ = e.mark.line ? e.mark : YamlMark{1, 1};
    return n;
  }
  // Inside a copied node the stored positions are not used, so every descendant reports the
  // parent's position.
  n.inside_copy_ = parent->inside_copy_ || parent->entry().copy;
  n.mark_ = parent->mark_;
  n.key_mark_ = parent->key_mark_;
  if (!n.inside_copy_) {
    // A node without its own position takes its key's position, and the other way round; when
    // neither exists, the parent's position stays.
    if (e.mark.line) n.mark_ = e.mark;
    else if (e.key_mark.line) n.mark_ = e.key_mark;
    if (e.key_mark.line) n.key_mark_ = e.key_mark;
    else if (e.mark.line) n.key_mark_ = e.mark;
  }
  return n;
}

YamlNode YamlDocument::root() const { return node_at(kRoot, root_, nullptr); }

// Walks a JSON Pointer; for example, "/tables/0/name" takes the "tables" member, its first item,
// then that item's "name" member. An empty pointer gives the root.
YamlNode YamlDocument::find(std::string_view pointer) const {
  YamlNode node = root();
  while (node && !pointer.empty()) {
    // The next segment, with "~1" and "~0" read back as "/" and "~".
    size_t end = std::min(pointer.find('/', 1), pointer.size());
    std::string segment;
    for (size_t i = 1; i < end; ++i) {
      if (pointer[i] == '~' && i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1'))
        segment.push_back(pointer[++i] == '0' ? '~' : '/');
      else
        segment.push_back(pointer[i]);
    }
    pointer.remove_prefix(end);
    if (node.is_map()) {
      node = node.find(segment);
    } else if (node.is_sequence()) {
      size_t index = 0;
      auto [p, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
      // A sequence segment must consist only of digits and be within range, so "1x" and "-1" both
      // give an empty node.
      if (ec != std::errc() || p != segment.data() + segment.size() || index >= node.size()) return {};
      node = node.child(index);
    } else {
      return {};
    }
  }
  return node;
}

std::uint32_t YamlDocument::add_text(std::string_view text) {
  // Offsets are 32-bit, so the text buffer may hold at most 0xFFFFFFFF bytes.
  if (text_.size() + text.size() > 0xFFFFFFFFu) throw Error("the YAML document is too large");
  auto offset = static_cast<std::uint32_t>(text_.size());
  text_.append(text.data(), text.size());
  return offset;
}

void YamlDocument::add_key(std::string_view key, YamlEntry& entry) {
  // A long key is preceded by its length as 8 native bytes, and kLongKey in key_size marks that
  // form; the key's offset still points at the key itself, just after the length.
  if (key.size() >= YamlEntry::kLongKey) {
    const std::uint64_t size = key.size();
    char prefix[sizeof size];
    std::memcpy(prefix, &size, sizeof size);
    add_text(std::string_view(prefix, sizeof prefix));
    entry.key_size = YamlEntry::kLongKey;
  } else {
    entry.key_size = static_cast<std::uint8_t>(key.size());
  }
  entry.key = add_text(key);
}

std::uint32_t YamlDocument::add_children(const std::vector<YamlEntry>& children) {
  // Node indexes must stay below kRoot, because that value is reserved for the root.
  if (nodes_.size() + children.size() >= kRoot) throw Error("the YAML document has too many nodes");
  const auto first = static_cast<std::uint32_t>(nodes_.size());
  nodes_.append(children.data(), children.size());
  return first;
}

}  // namespace qv
