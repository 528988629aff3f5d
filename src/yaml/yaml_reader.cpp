// Reading: libyaml parser events are assembled into ordered JSON values.
// Plain scalars are resolved by the YAML 1.1 rules (yaml_scalar.h); quoted
// and block scalars are text. Anchors and aliases resolve to copies, merge
// keys ("<<") apply with explicit keys winning, and a repeated key keeps its
// first position and takes its last value.
//
// Mapping keys become JSON member names: a scalar key is taken as written in
// the document ("1", "true", "~" stay those texts), an alias key takes the
// text of the scalar it names. Integers outside the 64-bit range stay text.
#include <yaml.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/text.h"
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

// Aliases copy the node they name; a document that copies more nodes than
// this through aliases is refused rather than exhausting memory.
constexpr size_t kMaxAliasNodes = 5'000'000;
// Copying, comparing and writing values recurse once per level; deeper
// documents are refused instead of exhausting the stack.
constexpr size_t kMaxDepth = 1000;

YamlMark to_mark(const yaml_mark_t& m) {
  return YamlMark{static_cast<int>(m.line) + 1, static_cast<int>(m.column) + 1};
}

[[noreturn]] void fail(const std::string& message, const YamlMark& mark) {
  throw ParseError(message, mark.line, mark.column);
}

void append_pointer_segment(std::string& path, std::string_view segment) {
  path.push_back('/');
  for (char ch : segment) {
    if (ch == '~') path += "~0";
    else if (ch == '/') path += "~1";
    else path.push_back(ch);
  }
}

size_t count_nodes(const Json& root) {
  size_t n = 0;
  std::vector<const Json*> todo{&root};
  while (!todo.empty()) {
    const Json* j = todo.back();
    todo.pop_back();
    ++n;
    if (j->is_structured())
      for (const auto& child : *j) todo.push_back(&child);
  }
  return n;
}

class Builder {
 public:
  Builder(std::string_view text, YamlDocument* marks) : text_(text), doc_(marks) {}

  Json run() {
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
          return std::move(root_);
        case YAML_DOCUMENT_END_EVENT:
          // Only the first document is read.
          return std::move(root_);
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
  struct Entry {
    std::string key;
    Json value;
  };
  struct Frame {
    bool is_map = false;
    Json value;                  // the array being built (sequences)
    std::vector<Entry> entries;  // members in order (mappings)
    std::unique_ptr<std::unordered_map<std::string, size_t>> index;
    std::vector<Json> merges;    // values of "<<" keys, in order
    bool has_key = false;
    bool key_is_merge = false;
    std::string key;
    YamlMark key_mark;
    std::string anchor;
    YamlMark mark;
    YamlMark merge_mark;
    size_t path_len = 0;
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

  // The pointer of the node that starts now (only with marks).
  void child_path(std::string& out) {
    Frame* f = top();
    out.assign(path_);
    if (!f) return;
    if (f->is_map) append_pointer_segment(out, f->key);
    else append_pointer_segment(out, std::to_string(f->value.size()));
  }

  bool expecting_key() {
    Frame* f = top();
    return f && f->is_map && !f->has_key;
  }

  void note_mark(const YamlMark& mark) {
    if (!doc_ || expecting_key()) return;
    std::string ptr;
    child_path(ptr);
    doc_->marks[ptr] = mark;
  }

  void on_scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
    const char* tag = reinterpret_cast<const char*>(s.tag);
    YamlMark mark = to_mark(e.start_mark);
    const char* anchor = reinterpret_cast<const char*>(s.anchor);

    if (expecting_key()) {
      bool merge = (s.plain_implicit && value == "<<") || (tag && std::strcmp(tag, kTagMerge) == 0);
      if (anchor) remember(anchor, s.plain_implicit ? yaml_detail::plain_value(value) : Json(std::string(value)),
                           std::string(value));
      accept_key(std::string(value), merge, mark);
      return;
    }
    note_mark(mark);
    Json node;
    if (s.plain_implicit) {
      // Untagged plain scalars, and any scalar with the bare "!" tag, resolve
      // as plain ones do (that is how the reference readers treat "!").
      node = yaml_detail::plain_value(value);
    } else if (!tag || std::strcmp(tag, "!") == 0 || std::strcmp(tag, kTagStr) == 0) {
      node = std::string(value);
    } else {
      node = tagged_scalar(tag, value, mark);
    }
    if (anchor) remember(anchor, node, std::string(value));
    add_value(std::move(node));
  }

  Json tagged_scalar(const char* tag, std::string_view value, const YamlMark& mark) {
    Json out;
    if (std::strcmp(tag, kTagNull) == 0) return Json();
    if (std::strcmp(tag, kTagInt) == 0) {
      if (!yaml_detail::construct_int(value, out)) fail("invalid integer '" + std::string(value) + "'", mark);
      return out;
    }
    if (std::strcmp(tag, kTagFloat) == 0) {
      if (!yaml_detail::construct_float(value, out)) fail("invalid float '" + std::string(value) + "'", mark);
      return out;
    }
    if (std::strcmp(tag, kTagBool) == 0) {
      if (!yaml_detail::construct_bool(value, out)) fail("invalid boolean '" + std::string(value) + "'", mark);
      return out;
    }
    // Other standard types (timestamp, binary) stay text; tags of other
    // vocabularies have no meaning for plain data.
    if (std::strncmp(tag, kTagPrefix, std::strlen(kTagPrefix)) == 0) return std::string(value);
    fail(std::string("could not determine a constructor for the tag '") + tag + "'", mark);
  }

  void on_alias(const yaml_event_t& e) {
    std::string name(reinterpret_cast<const char*>(e.data.alias.anchor));
    YamlMark mark = to_mark(e.start_mark);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) fail("found undefined alias '" + name + "'", mark);
    alias_nodes_ += it->second.nodes;
    if (alias_nodes_ > kMaxAliasNodes)
      fail("the document expands to too many nodes through aliases", mark);
    if (expecting_key()) {
      if (it->second.value.is_structured()) fail("found unhashable key", mark);
      accept_key(it->second.key_text, false, mark);
      return;
    }
    note_mark(mark);
    add_value(Json(it->second.value));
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
    size_t path_len = path_.size();
    if (doc_) {
      std::string ptr;
      child_path(ptr);
      doc_->marks[ptr] = mark;
      path_ = std::move(ptr);
    }
    if (depth_ == stack_.size()) stack_.emplace_back();
    Frame& f = stack_[depth_++];
    f.is_map = is_map;
    f.value = is_map ? Json() : Json::array();
    f.entries.clear();
    f.index.reset();
    f.merges.clear();
    f.has_key = false;
    f.key_is_merge = false;
    f.anchor = anchor ? reinterpret_cast<const char*>(anchor) : "";
    f.mark = mark;
    f.path_len = path_len;
  }

  void on_collection_end() {
    Frame& f = stack_[depth_ - 1];
    Json node;
    if (f.is_map) {
      node = build_object(f);
    } else {
      node = std::move(f.value);
    }
    std::string anchor = std::move(f.anchor);
    path_.resize(f.path_len);
    --depth_;
    if (!anchor.empty()) remember(anchor, node, std::string());
    add_value(std::move(node));
  }

  Json build_object(Frame& f) {
    Json node(Json::value_t::object);
    auto& members = static_cast<Json::object_t::Container&>(node.get_ref<Json::object_t&>());
    if (f.merges.empty()) {
      members.reserve(f.entries.size());
      for (auto& entry : f.entries) members.emplace_back(std::move(entry.key), std::move(entry.value));
      return node;
    }
    // Merged members come first, then the mapping's own: the own ones win,
    // and of a list of merged maps the earlier ones win over the later.
    std::vector<Entry> all;
    for (auto& m : f.merges) {
      std::vector<const Json*> maps;
      if (m.is_object()) maps.push_back(&m);
      else for (const auto& item : m) maps.push_back(&item);
      for (auto it = maps.rbegin(); it != maps.rend(); ++it)
        for (const auto& member : (*it)->get_ref<const Json::object_t&>())
          all.push_back(Entry{member.first, member.second});
    }
    for (auto& entry : f.entries) all.push_back(std::move(entry));
    std::unordered_map<std::string, size_t> seen;
    for (auto& entry : all) {
      auto [it, fresh] = seen.emplace(entry.key, members.size());
      if (fresh) members.emplace_back(entry.key, std::move(entry.value));
      else members[it->second].second = std::move(entry.value);
    }
    if (doc_) {
      // Merged members have no text of their own: they point at the merge.
      for (auto& [k, v] : members) {
        std::string ptr = path_;
        append_pointer_segment(ptr, k);
        doc_->marks.emplace(ptr, f.merge_mark);
        doc_->key_marks.emplace(ptr, f.merge_mark);
      }
    }
    return node;
  }

  void accept_key(std::string key, bool merge, const YamlMark& mark) {
    Frame& f = *top();
    f.has_key = true;
    f.key_is_merge = merge;
    f.key = std::move(key);
    f.key_mark = mark;
    if (doc_ && !merge) {
      std::string ptr = path_;
      append_pointer_segment(ptr, f.key);
      if (find_entry(f, f.key) != SIZE_MAX) {
        // A repeated key: forget the positions inside the earlier value.
        auto& marks = doc_->marks;
        std::string prefix = ptr + "/";
        marks.erase(marks.lower_bound(prefix), marks.lower_bound(ptr + "0"));
        auto& kmarks = doc_->key_marks;
        kmarks.erase(kmarks.lower_bound(prefix), kmarks.lower_bound(ptr + "0"));
      }
      doc_->key_marks[ptr] = mark;
    }
  }

  size_t find_entry(Frame& f, const std::string& key) {
    if (f.index) {
      auto it = f.index->find(key);
      return it == f.index->end() ? SIZE_MAX : it->second;
    }
    for (size_t i = 0; i < f.entries.size(); ++i)
      if (f.entries[i].key == key) return i;
    return SIZE_MAX;
  }

  void add_value(Json&& node) {
    Frame* f = top();
    if (!f) {
      root_ = std::move(node);
      return;
    }
    if (!f->is_map) {
      f->value.get_ref<Json::array_t&>().push_back(std::move(node));
      return;
    }
    f->has_key = false;
    if (f->key_is_merge) {
      bool ok = node.is_object();
      if (node.is_array()) {
        ok = true;
        for (const auto& item : node) ok = ok && item.is_object();
      }
      if (!ok) fail("expected a mapping or list of mappings for merging", f->key_mark);
      if (f->merges.empty()) f->merge_mark = f->key_mark;
      f->merges.push_back(std::move(node));
      return;
    }
    size_t existing = find_entry(*f, f->key);
    if (existing != SIZE_MAX) {
      f->entries[existing].value = std::move(node);
      return;
    }
    f->entries.push_back(Entry{std::move(f->key), std::move(node)});
    // Wide mappings get a hash index so that repeated keys are found fast.
    constexpr size_t kIndexFrom = 16;
    if (f->index) {
      f->index->emplace(f->entries.back().key, f->entries.size() - 1);
    } else if (f->entries.size() == kIndexFrom) {
      f->index = std::make_unique<std::unordered_map<std::string, size_t>>();
      for (size_t i = 0; i < f->entries.size(); ++i) f->index->emplace(f->entries[i].key, i);
    }
  }

  void remember(const std::string& anchor, const Json& value, std::string key_text) {
    Anchored& a = anchors_[anchor];
    a.value = value;
    a.nodes = count_nodes(value);
    a.key_text = value.is_primitive() ? std::move(key_text) : std::string();
  }

  struct Anchored {
    Json value;
    size_t nodes = 0;
    std::string key_text;
  };

  std::string_view text_;
  YamlDocument* doc_;
  std::vector<Frame> stack_;
  size_t depth_ = 0;
  std::string path_;
  Json root_;
  std::unordered_map<std::string, Anchored> anchors_;
  size_t alias_nodes_ = 0;
};

}  // namespace

Json yaml_load(std::string_view text) { return Builder(text, nullptr).run(); }

YamlDocument yaml_load_with_marks(std::string_view text) {
  YamlDocument doc;
  doc.data = Builder(text, &doc).run();
  return doc;
}

Json yaml_load_file(const std::string& path) { return yaml_load(read_file(path)); }

}  // namespace qv
