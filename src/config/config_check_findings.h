// Findings of the document check: what one finding says, the compact list
// the check builds (positions and severities in one array, all messages in
// one text, so that a document with hundreds of thousands of findings costs
// no allocation per finding), and the "FILE:LINE:COLUMN: severity: message"
// lines they are printed as.
// A list has one owner; it may be read from several threads once built.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/page_array.h"

namespace qv {

enum class Severity { Error, Warning };

struct Finding {
  std::string file;
  int line = 0;    // 1-based
  int column = 0;  // 1-based
  Severity severity = Severity::Error;
  std::string message;
};

class FindingList {
 public:
  struct Item {
    int line = 0;    // 1-based
    int column = 0;  // 1-based
    Severity severity = Severity::Error;
    std::uint32_t size = 0;    // bytes of the message
    std::uint64_t offset = 0;  // where the message starts in the text of messages
  };

  // Adds a finding whose message is the pieces put together.
  void add(Severity severity, int line, int column, std::initializer_list<std::string_view> message);
  // Orders the findings by position, keeping the order of those at one place.
  void sort_by_position();

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Item& operator[](std::size_t i) const { return items_[i]; }
  std::string_view message(const Item& item) const {
    return std::string_view(messages_.data() + item.offset, item.size);
  }
  bool has_errors() const;
  // Finding i as a value of its own, naming `file`.
  Finding finding(std::size_t i, const std::string& file) const;
  std::vector<Finding> findings(const std::string& file) const;

 private:
  PageArray<Item> items_;
  PageArray<char> messages_;
};

// "FILE:LINE:COLUMN: error|warning: message"
std::string format_finding(const Finding& finding);
// The same line appended to `out` (no line break).
void append_finding(std::string& out, const Finding& finding);
void append_finding(std::string& out, std::string_view file, int line, int column, Severity severity,
                    std::string_view message);
bool has_errors(const std::vector<Finding>& findings);
// Writes the line of every finding, each ended by a line break, in pieces
// of about a megabyte; false when the file reports a write error.
bool write_findings(const FindingList& findings, std::string_view file, std::FILE* out);

}  // namespace qv
