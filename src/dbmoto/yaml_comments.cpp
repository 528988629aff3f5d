/*
 * Turns chosen lines of YAML text into comments and keeps every other byte, including each line's
 * own break. chain_id_key_lines runs libyaml over the text and records the line of every scalar
 * `chainId` that stands as a mapping key. comment_out_chain_ids then splits the text with
 * yaml_text_lines, which counts the same five breaks the parser does, so its line indexes match
 * the parser's line marks. comment_out_lines comments out every line as it stands.
 */
#include "dbmoto/yaml_comments.h"

#include <yaml.h>

#include <memory>
#include <set>

#include "core/errors.h"

namespace qv::dbmoto {
namespace {

// Length of the line break starting at `i`, 0 when there is none.
std::size_t break_length(std::string_view t, std::size_t i) {
  // `i` must be below t.size(). Multibyte breaks are matched by their UTF-8 bytes, and each
  // following byte is checked against the end first. For example, "\r\n" gives 2 and a lone "\r"
  // gives 1.
  char c = t[i];
  if (c == '\n') return 1;
  if (c == '\r') return i + 1 < t.size() && t[i + 1] == '\n' ? 2 : 1;
  if (c == '\xC2' && i + 1 < t.size() && t[i + 1] == '\x85') return 2;  // U+0085
  if (c == '\xE2' && i + 2 < t.size() && t[i + 1] == '\x80' && (t[i + 2] == '\xA8' || t[i + 2] == '\xA9'))
    return 3;  // U+2028, U+2029
  return 0;
}

// Counts leading spaces only, since YAML indents with spaces; a tab ends the count.
std::size_t indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Line numbers (0-based, as a YAML reader counts them) of the `chainId`
// mapping keys, found from the parser's events. Throws qv::Error when the
// text is not YAML.
std::set<std::size_t> chain_id_key_lines(std::string_view yaml_text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) throw Error("YAML parser could not start");
  // The guard deletes the parser on every exit, including the throws inside the loop.
  std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(yaml_text.data()),
                               yaml_text.size());
  // Per open collection: whether it is a mapping and, if so, whether its
  // next node is a key.
  struct Level {
    bool mapping;
    bool at_key;
  };
  std::vector<Level> levels;
  // Called once per completed node. In a mapping it toggles between key and value, so the 1st,
  // 3rd, 5th and later nodes are keys; in a sequence nothing changes.
  auto node_done = [&] {
    if (!levels.empty() && levels.back().mapping) levels.back().at_key = !levels.back().at_key;
  };
  std::set<std::size_t> lines;
  for (bool done = false; !done;) {
    yaml_event_t event;
    // Any parse error makes the whole text count as not YAML.
    if (!yaml_parser_parse(&parser, &event)) throw Error("not YAML");
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        std::string_view value(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        // Only a scalar in key position counts; a value "chainId" or a sequence item of that text
        // is left alone.
        if (!levels.empty() && levels.back().mapping && levels.back().at_key && value == "chainId")
          lines.insert(event.start_mark.line);
        node_done();
        break;
      }
      case YAML_ALIAS_EVENT:
        node_done();
        break;
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        // A new collection expects a key first. The collection counts as a node of its parent only
        // when it ends.
        levels.push_back({event.type == YAML_MAPPING_START_EVENT, true});
        break;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        // Pops first, then completes the node, so the parent mapping moves past the collection as
        // a whole.
        levels.pop_back();
        node_done();
        break;
      case YAML_STREAM_END_EVENT:
        done = true;
        break;
      default:
        break;
    }
    // Each event is freed after use, whatever its type.
    yaml_event_delete(&event);
  }
  return lines;
}

}  // namespace

// The bodies and breaks are views into `text`, which must outlive them. For example, "a\r\nb"
// gives {"a", "\r\n"} and {"b", ""}, while "a\n" gives only {"a", "\n"}.
std::vector<TextLine> yaml_text_lines(std::string_view text) {
  std::vector<TextLine> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = break_length(text, i);
    if (len == 0) {
      ++i;
      continue;
    }
    lines.push_back({text.substr(start, i - start), text.substr(i, len)});
    i += len;
    start = i;
  }
  // Trailing text after the last break becomes a last line with an empty break.
  if (start < text.size()) lines.push_back({text.substr(start), {}});
  return lines;
}

std::string comment_out_chain_ids(std::string_view yaml_text) {
  // Text that never contains "chainId:" is returned as it is, without being parsed.
  if (yaml_text.find("chainId:") == std::string_view::npos) return std::string(yaml_text);
  std::set<std::size_t> key_lines;
  try {
    key_lines = chain_id_key_lines(yaml_text);
  } catch (const Error&) {
    return std::string(yaml_text);
  }
  std::vector<TextLine> lines = yaml_text_lines(yaml_text);
  std::string out;
  // Leaves about 80 bytes per key for the explanation line added above it.
  out.reserve(yaml_text.size() + key_lines.size() * 80);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Line i here is the same as the parser's 0-based line i, because both split on the same
    // breaks.
    if (!key_lines.count(i)) {
      out.append(lines[i].body).append(lines[i].end);
      continue;
    }
    // The key's line, then the lines of its value: empty ones and those
    // indented deeper than the key.
    std::size_t indent = indentation(lines[i].body);
    // The key's own leading spaces, so the comment lines stay at the key's indentation.
    std::string_view pad = lines[i].body.substr(0, indent);
    out.append(pad).append("# Chains usage detected, you can enable it by uncommenting this\n");
    out.append(pad).append("# ").append(lines[i].body.substr(indent)).append(lines[i].end);
    while (i + 1 < lines.size()) {
      std::string_view next = lines[i + 1].body;
      std::size_t next_indent = indentation(next);
      // Blank or all-space lines are copied unchanged and do not end the value.
      if (next_indent == next.size()) {
        out.append(next).append(lines[i + 1].end);
      } else if (next_indent > indent) {
        // Puts "# " after the key's indentation: with a key at 2 spaces, "      - a" becomes "  #
        // - a".
        out.append(next.substr(0, indent)).append("# ").append(next.substr(indent)).append(lines[i + 1].end);
      } else {
        // The first non-blank line at or above the key's indentation ends the value.
        break;
      }
      ++i;
    }
  }
  return out;
}

// A last line without a break gets "\n", so non-empty output always ends in a break; empty text
// gives empty output.
std::string comment_out_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const TextLine& line : yaml_text_lines(text)) {
    out.append("# ").append(line.body);
    out.append(line.end.empty() ? std::string_view("\n") : line.end);
  }
  return out;
}

}  // namespace qv::dbmoto
