// Reading: libyaml parser events are assembled into a YamlDocument (compact
// nodes with their positions; yaml_document.h), which yaml_load turns into
// ordered JSON values. Plain scalars are resolved by the YAML 1.1 rules
// (yaml_scalar.h); quoted and block scalars are text. Anchors and aliases
// resolve to copies (sharing the stored children), merge keys ("<<") apply
// with explicit keys winning, and a repeated key keeps its first position and
// takes its last value.
//
// Each collection collects its children in a frame while it is open; when it
// ends they are stored together, so the children of every collection are
// contiguous and in their final order.
//
// Mapping keys become member names: a scalar key is taken as written in the
// document ("1", "true", "~" stay those texts), an alias key takes the text of
// the scalar it names. Integers outside the 64-bit range stay text.
#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/limits.h"
#include "yaml/file_text.h"
#include "yaml/yaml.h"
#include "yaml/yaml_scalar.h"

namespace qv {
namespace {

constexpr const char* kTagStr = "tag:yaml.org,2002:str";
constexpr const char* kTagInt = "tag:yaml.org,2002:int";
constexpr const char* kTagFloat = "tag:yaml.org,2002:float";
constexpr const char* kTagBool = "tag:yaml.org,2002:bool";
constexpr const char* kTagNull = "tag:yaml.org,2002:null";
constexpr const char* kTagMerge = "tag:yaml.org,2002:merge";
constexpr const char* kTagPrefix = "tag:yaml.org,2002:";

// Copying, comparing and writing values recurse once per level; deeper
// documents are refused instead of exhausting the stack.
constexpr size_t kMaxDepth = 1000;

YamlMark to_mark(const yaml_mark_t& m) {
  return YamlMark{static_cast<int>(m.line) + 1, static_cast<int>(m.column) + 1};
}

[[noreturn]] void fail(const std::string& message, const YamlMark& mark) {
  throw ParseError(message, mark.line, mark.column);
}

// "64 MB": a limit in whole mebibytes.
std::string megabytes(size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

class Builder {
 public:
  Builder(std::string_view text, YamlDocument& doc)
      : text_(text),
        doc_(doc),
        max_alias_bytes_(std::max(limits::kYamlExpandedBytesFloor,
                                  limits::kYamlExpandedBytesFactor * text.size())) {
    // Scalars and keys hold about half of a block-style document's bytes,
    // and nodes come every twenty bytes or so.
    doc_.reserve(text.size() / 2, text.size() / 16);
  }

  void run() {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) throw Error("out of memory while reading YAML");
    std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text_.data()),
                                 text_.size());
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    while (true) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) parser_error(parser);
      std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> event_guard(&event, yaml_event_delete);
      switch (event.type) {
        case YAML_STREAM_END_EVENT:
        case YAML_DOCUMENT_END_EVENT:  // only the first document is read
          return;
        case YAML_SCALAR_EVENT:
          on_scalar(event);
          break;
        case YAML_ALIAS_EVENT:
          on_alias(event);
          break;
        case YAML_SEQUENCE_START_EVENT:
          on_collection_start(event, false);
          break;
        case YAML_MAPPING_START_EVENT:
          on_collection_start(event, true);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          on_collection_end();
          break;
        default:
          break;
      }
    }
  }

 private:
  static constexpr size_t kNotFound = SIZE_MAX;

  struct Frame {
    bool is_map = false;
    std::vector<YamlEntry> children;  // items, or members in order
    std::unique_ptr<std::unordered_map<std::string, size_t>> index;  // key -> member, wide maps
    std::vector<std::pair<size_t, YamlMark>> first_keys;  // first key positions of repeated members
    std::vector<YamlEntry> merges;  // values of "<<" keys, in order
    bool has_key = false;
    bool key_is_merge = false;
    std::string key;
    size_t key_member = kNotFound;  // the member the key repeats, if any
    YamlMark key_mark;
    std::string anchor;
    YamlMark mark;
    YamlMark merge_mark;
  };

  // An anchored node, what a copy of it costs (nodes, bytes of text of its
  // scalars and keys) and, for a scalar, its text as written (for use as a key).
  struct Anchored {
    YamlEntry entry;
    size_t nodes = 0;
    size_t bytes = 0;
    std::string key_text;
  };

  [[noreturn]] void parser_error(const yaml_parser_t& p) {
    std::string problem = p.problem ? p.problem : "cannot read the document";
    if (p.error == YAML_READER_ERROR) {
      // Encoding problems carry a byte offset instead of a mark.
      size_t offset = std::min(p.problem_offset, text_.size());
      int line = 1, column = 1;
      for (size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n') { line++; column = 1; }
        else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) column++;
      }
      throw ParseError(problem, line, column);
    }
    fail(problem, to_mark(p.problem_mark));
  }

  Frame* top() { return depth_ ? &stack_[depth_ - 1] : nullptr; }

  bool expecting_key() {
    Frame* f = top();
    return f && f->is_map && !f->has_key;
  }

  YamlEntry text_entry(std::string_view text) {
    YamlEntry e;
    e.type = YamlType::string;
    e.value.span.first = doc_.add_text(text);
    e.value.span.size = static_cast<std::uint32_t>(text.size());
    return e;
  }

  YamlEntry value_entry(const Json& v) {
    YamlEntry e;
    switch (v.type()) {
      case Json::value_t::boolean:
        e.type = YamlType::boolean;
        e.boolean = v.get<bool>();
        break;
      case Json::value_t::number_integer:
        e.type = YamlType::integer;
        e.value.integer = v.get<std::int64_t>();
        break;
      case Json::value_t::number_unsigned:
        e.type = YamlType::unsigned_integer;
        e.value.unsigned_integer = v.get<std::uint64_t>();
        break;
      case Json::value_t::number_float:
        e.type = YamlType::floating;
        e.value.floating = v.get<double>();
        break;
      case Json::value_t::string:
        return text_entry(v.get_ref<const std::string&>());
      default:
        break;
    }
    return e;
  }

  // Untagged plain scalars resolve by the YAML 1.1 rules; text is stored
  // without first becoming a JSON value.
  YamlEntry plain_entry(std::string_view value) {
    switch (yaml_detail::plain_kind(value)) {
      case yaml_detail::PlainKind::null:
      case yaml_detail::PlainKind::boolean:
      case yaml_detail::PlainKind::integer:
      case yaml_detail::PlainKind::floating:
        return value_entry(yaml_detail::plain_value(value));
      default:
        return text_entry(value);
    }
  }

  void on_scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
    const char* tag = reinterpret_cast<const char*>(s.tag);
    YamlMark mark = to_mark(e.start_mark);
    const char* anchor = reinterpret_cast<const char*>(s.anchor);

    if (expecting_key()) {
      bool merge = (s.plain_implicit && value == "<<") || (tag && std::strcmp(tag, kTagMerge) == 0);
      if (anchor) remember(anchor, s.plain_implicit ? plain_entry(value) : text_entry(value), value);
      accept_key(std::string(value), merge, mark);
      return;
    }
    YamlEntry node;
    if (s.plain_implicit) {
      node = plain_entry(value);
    } else if (!tag || std::strcmp(tag, "!") == 0 || std::strcmp(tag, kTagStr) == 0) {
      node = text_entry(value);
    } else {
      node = tagged_scalar(tag, value, mark);
    }
    node.mark = mark;
    if (anchor) remember(anchor, node, value);
    add_value(node);
  }

  YamlEntry tagged_scalar(const char* tag, std::string_view value, const YamlMark& mark) {
    Json out;
    if (std::strcmp(tag, kTagNull) == 0) return YamlEntry{};
    if (std::strcmp(tag, kTagInt) == 0) {
      if (!yaml_detail::construct_int(value, out)) fail("invalid integer '" + std::string(value) + "'", mark);
      return value_entry(out);
    }
    if (std::strcmp(tag, kTagFloat) == 0) {
      if (!yaml_detail::construct_float(value, out)) fail("invalid float '" + std::string(value) + "'", mark);
      return value_entry(out);
    }
    if (std::strcmp(tag, kTagBool) == 0) {
      if (!yaml_detail::construct_bool(value, out)) fail("invalid boolean '" + std::string(value) + "'", mark);
      return value_entry(out);
    }
    // Other standard types (timestamp, binary) stay text; tags of other
    // vocabularies have no meaning for plain data.
    if (std::strncmp(tag, kTagPrefix, std::strlen(kTagPrefix)) == 0) return text_entry(value);
    fail(std::string("could not determine a constructor for the tag '") + tag + "'", mark);
  }

  // An alias copies the node it names. The copies are bounded twice, since
  // few aliases can copy much: by the nodes they produce and by the bytes
  // of text (a large text copied often costs memory with few nodes).
  void on_alias(const yaml_event_t& e) {
    std::string name(reinterpret_cast<const char*>(e.data.alias.anchor));
    YamlMark mark = to_mark(e.start_mark);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) fail("found undefined alias '" + name + "'", mark);
    const Anchored& anchored = it->second;
    alias_nodes_ += anchored.nodes;
    if (alias_nodes_ > limits::kYamlMaxNodes)
      fail("alias *" + name + " expands the document beyond " + std::to_string(limits::kYamlMaxNodes) +
               " nodes", mark);
    alias_bytes_ += anchored.bytes;
    if (alias_bytes_ > max_alias_bytes_)
      fail("alias *" + name + " expands the document beyond " + megabytes(max_alias_bytes_), mark);
    const bool collection = anchored.entry.type == YamlType::map || anchored.entry.type == YamlType::sequence;
    if (expecting_key()) {
      if (collection) fail("found unhashable key", mark);
      accept_key(anchored.key_text, false, mark);
      return;
    }
    YamlEntry copy = anchored.entry;
    copy.copy = collection;
    copy.mark = mark;
    copy.key_mark = {};
    add_value(copy);
  }

  void on_collection_start(const yaml_event_t& e, bool is_map) {
    YamlMark mark = to_mark(e.start_mark);
    if (expecting_key()) fail("found unhashable key", mark);
    const unsigned char* tag = is_map ? e.data.mapping_start.tag : e.data.sequence_start.tag;
    const unsigned char* anchor = is_map ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
    if (tag) {
      const char* t = reinterpret_cast<const char*>(tag);
      if (std::strcmp(t, "!") != 0 && std::strncmp(t, kTagPrefix, std::strlen(kTagPrefix)) != 0)
        fail(std::string("could not determine a constructor for the tag '") + t + "'", mark);
    }
    if (depth_ >= kMaxDepth)
      fail("the document nests deeper than " + std::to_string(kMaxDepth) + " levels", mark);
    if (depth_ == stack_.size()) stack_.emplace_back();
    Frame& f = stack_[depth_++];
    f.is_map = is_map;
    f.children.clear();
    f.index.reset();
    f.first_keys.clear();
    f.merges.clear();
    f.has_key = false;
    f.key_is_merge = false;
    f.anchor = anchor ? reinterpret_cast<const char*>(anchor) : "";
    f.mark = mark;
  }

  void on_collection_end() {
    Frame& f = stack_[depth_ - 1];
    if (!f.merges.empty()) apply_merges(f);
    YamlEntry node;
    node.type = f.is_map ? YamlType::map : YamlType::sequence;
    node.value.span.size = static_cast<std::uint32_t>(f.children.size());
    node.value.span.first = doc_.add_children(f.children);
    node.mark = f.mark;
    std::string anchor = std::move(f.anchor);
    --depth_;
    if (!anchor.empty()) remember(anchor, node, {});
    add_value(node);
  }

  // Merged members come first, then the mapping's own: the own ones win,
  // and of a list of merged maps the earlier ones win over the later.
  // Merged members have no text of their own: they point at the merge.
  void apply_merges(Frame& f) {
    std::vector<YamlEntry> all;
    for (const YamlEntry& m : f.merges) {
      std::vector<YamlEntry> maps;
      if (m.type == YamlType::map) maps.push_back(m);
      else for (std::uint32_t i = 0; i < m.value.span.size; ++i) maps.push_back(doc_.at(m.value.span.first + i));
      for (auto it = maps.rbegin(); it != maps.rend(); ++it)
        for (std::uint32_t i = 0; i < it->value.span.size; ++i) {
          YamlEntry member = doc_.at(it->value.span.first + i);
          member.copy = true;
          member.mark = member.key_mark = f.merge_mark;
          all.push_back(member);
        }
    }
    for (const YamlEntry& own : f.children) all.push_back(own);
    std::unordered_map<std::string_view, size_t> seen;
    std::vector<YamlEntry> members;
    for (const YamlEntry& entry : all) {
      // Texts are not added while merging, so these views stay valid.
      auto [it, fresh] = seen.emplace(doc_.key_of(entry), members.size());
      if (fresh) members.push_back(entry);
      else members[it->second] = entry;
    }
    f.children = std::move(members);
  }

  void accept_key(std::string key, bool merge, const YamlMark& mark) {
    Frame& f = *top();
    f.has_key = true;
    f.key_is_merge = merge;
    f.key = std::move(key);
    f.key_mark = mark;
    f.key_member = merge ? kNotFound : find_member(f, f.key);
    if (f.key_member == kNotFound) return;
    YamlMark first = f.children[f.key_member].key_mark;
    for (const auto& [member, mark_of_first] : f.first_keys)
      if (member == f.key_member) first = mark_of_first;
    f.first_keys.emplace_back(f.key_member, first);
    doc_.add_repeated_key({f.key, first, mark});
  }

  size_t find_member(Frame& f, const std::string& key) {
    if (f.index) {
      auto it = f.index->find(key);
      return it == f.index->end() ? kNotFound : it->second;
    }
    for (size_t i = 0; i < f.children.size(); ++i)
      if (doc_.key_of(f.children[i]) == key) return i;
    return kNotFound;
  }

  // Adds a finished node (with its position) to the collection being built,
  // or makes it the root.
  void add_value(YamlEntry node) {
    Frame* f = top();
    if (!f) {
      doc_.set_root(node);
      return;
    }
    if (!f->is_map) {
      f->children.push_back(node);
      return;
    }
    f->has_key = false;
    if (f->key_is_merge) {
      bool ok = node.type == YamlType::map;
      if (node.type == YamlType::sequence) {
        ok = true;
        for (std::uint32_t i = 0; i < node.value.span.size; ++i)
          ok = ok && doc_.at(node.value.span.first + i).type == YamlType::map;
      }
      if (!ok) fail("expected a mapping or list of mappings for merging", f->key_mark);
      if (f->merges.empty()) f->merge_mark = f->key_mark;
      f->merges.push_back(node);
      return;
    }
    node.key_mark = f->key_mark;
    // A repeated key keeps its first place and takes the last value, with
    // the positions of the last key and value.
    if (f->key_member != kNotFound) {
      YamlEntry& member = f->children[f->key_member];
      node.key = member.key;
      node.key_size = member.key_size;
      member = node;
      return;
    }
    doc_.add_key(f->key, node);
    f->children.push_back(node);
    // Wide mappings get a hash index so that repeated keys are found fast.
    constexpr size_t kIndexFrom = 16;
    if (f->index) {
      f->index->emplace(f->key, f->children.size() - 1);
    } else if (f->children.size() == kIndexFrom) {
      f->index = std::make_unique<std::unordered_map<std::string, size_t>>();
      for (size_t i = 0; i < f->children.size(); ++i)
        f->index->emplace(doc_.key_of(f->children[i]), i);
    }
  }

  void remember(const std::string& anchor, const YamlEntry& entry, std::string_view key_text) {
    Anchored& a = anchors_[anchor];
    a.entry = entry;
    a.nodes = 0;
    a.bytes = 0;
    count(entry, a);
    a.key_text = entry.type == YamlType::map || entry.type == YamlType::sequence ? std::string()
                                                                                  : std::string(key_text);
  }

  // Adds the nodes and text bytes of a node and everything below it.
  void count(const YamlEntry& root, Anchored& a) const {
    std::vector<const YamlEntry*> todo{&root};
    while (!todo.empty()) {
      const YamlEntry* e = todo.back();
      todo.pop_back();
      ++a.nodes;
      if (e->type == YamlType::string) a.bytes += e->value.span.size;
      if (e->type != YamlType::map && e->type != YamlType::sequence) continue;
      for (std::uint32_t i = 0; i < e->value.span.size; ++i) {
        const YamlEntry& child = doc_.at(e->value.span.first + i);
        if (e->type == YamlType::map) a.bytes += doc_.key_of(child).size();
        todo.push_back(&child);
      }
    }
  }

  std::string_view text_;
  YamlDocument& doc_;
  std::vector<Frame> stack_;
  size_t depth_ = 0;
  std::unordered_map<std::string, Anchored> anchors_;
  size_t alias_nodes_ = 0;
  size_t alias_bytes_ = 0;
  const size_t max_alias_bytes_;
};

}  // namespace

YamlDocument yaml_read_document(std::string_view text) {
  YamlDocument doc;
  Builder(text, doc).run();
  return doc;
}

Json yaml_load(std::string_view text) { return yaml_read_document(text).to_json(); }

Json yaml_load_file(const std::string& path) {
  FileText file;
  std::string problem;
  if (!file.open(path, problem)) throw Error(problem);
  return yaml_load(file.text());
}

}  // namespace qv
