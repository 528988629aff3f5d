// Printed progress in batches: the converter prints a line per field on large
// exports, so lines are gathered and handed to print_line a block at a time.
// The batch is flushed when it grows, when flush() is called and when it ends.
#pragma once
#include <string>
#include <string_view>

namespace qv::dbmoto {

class PrintBatch {
 public:
  PrintBatch() = default;
  ~PrintBatch();
  PrintBatch(const PrintBatch&) = delete;
  PrintBatch& operator=(const PrintBatch&) = delete;

  void line(std::string_view text);
  void flush();

 private:
  std::string pending_;
  bool has_lines_ = false;
};

}  // namespace qv::dbmoto
