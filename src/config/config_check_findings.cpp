/*
 * Builds and prints the compact finding list. add appends each message's pieces to one shared text
 * and records an Item with the message's offset and length, its position and its severity, so
 * message(item) is a view into that text. sort_by_position reorders only the Items and leaves the
 * text untouched. finding and findings copy Items out as standalone Finding values. write_findings
 * streams the same FILE:LINE:COLUMN lines straight from the Items, collecting them in a large
 * buffer before each fwrite.
 */
#include "config/config_check_findings.h"

#include <algorithm>
#include <charconv>

#include "core/errors.h"

namespace qv {

void FindingList::add(Severity severity, int line, int column, std::initializer_list<std::string_view> message) {
  Item item;
  item.line = line;
  item.column = column;
  item.severity = severity;
  // The offset is taken before anything is appended. If the text already holds "ab", adding {"c",
  // "de"} records offset 2 and size 3.
  item.offset = messages_.size();
  std::size_t size = 0;
  for (std::string_view part : message) size += part.size();
  // The check runs before anything is appended, so a refused message leaves both arrays unchanged.
  // The limit is what the 32-bit size field can hold.
  if (size > 0xFFFFFFFFu) throw Error("a finding's message is too long");
  item.size = static_cast<std::uint32_t>(size);
  messages_.reserve(messages_.size() + size);
  for (std::string_view part : message) messages_.append(part.data(), part.size());
  items_.push_back(item);
}

void FindingList::sort_by_position() {
  auto by_position = [](const Item& a, const Item& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  };
  // The sort works on the item array through raw pointers. stable_sort keeps findings at the same
  // line and column in the order they were added.
  Item* begin = items_.data();
  Item* end = begin + items_.size();
  // Most findings are made in document order already.
  if (!std::is_sorted(begin, end, by_position)) std::stable_sort(begin, end, by_position);
}

bool FindingList::has_errors() const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].severity == Severity::Error) return true;
  return false;
}

Finding FindingList::finding(std::size_t i, const std::string& file) const {
  const Item& item = items_[i];
  return {file, item.line, item.column, item.severity, std::string(message(item))};
}

std::vector<Finding> FindingList::findings(const std::string& file) const {
  std::vector<Finding> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back(finding(i, file));
  return out;
}

namespace {

void append_number(std::string& out, int n) {
  char digits[16];
  // An int of 32 bits needs at most 11 characters ("-2147483648"), which fits in the 16-byte
  // buffer.
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

void append_finding(std::string& out, std::string_view file, int line, int column, Severity severity,
                    std::string_view message) {
  out.append(file).push_back(':');
  append_number(out, line);
  out.push_back(':');
  append_number(out, column);
  out.append(severity == Severity::Error ? ": error: " : ": warning: ").append(message);
}

void append_finding(std::string& out, const Finding& f) {
  append_finding(out, f.file, f.line, f.column, f.severity, f.message);
}

std::string format_finding(const Finding& f) {
  std::string line;
  append_finding(line, f);
  return line;
}

bool has_errors(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.severity == Severity::Error; });
}

bool write_findings(const FindingList& findings, std::string_view file, std::FILE* out) {
  constexpr std::size_t kPiece = 1 << 20;
  std::string lines;
  // The buffer is written out once it reaches a megabyte. The extra reserve gives room for the
  // line that crosses that threshold.
  lines.reserve(kPiece + 4096);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const FindingList::Item& item = findings[i];
    append_finding(lines, file, item.line, item.column, item.severity, findings.message(item));
    lines.push_back('\n');
    if (lines.size() >= kPiece) {
      std::fwrite(lines.data(), 1, lines.size(), out);
      lines.clear();
    }
  }
  if (!lines.empty()) std::fwrite(lines.data(), 1, lines.size(), out);
  // The results of the individual fwrite calls are not checked; failures show up here only through
  // the stream's error flag.
  return !std::ferror(out);
}

}  // namespace qv
