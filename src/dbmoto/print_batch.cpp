/*
 * Joins lines with newlines, with none after the last, and hands the block to print_line once it
 * reaches 64 KiB, on flush() and on destruction.
 */
#include "dbmoto/print_batch.h"

#include "log/log.h"

namespace qv::dbmoto {

constexpr std::size_t kFlushSize = 64 * 1024;

PrintBatch::~PrintBatch() { flush(); }

void PrintBatch::line(std::string_view text) {
  if (has_lines_) pending_ += '\n';
  pending_.append(text);
  has_lines_ = true;
  if (pending_.size() >= kFlushSize) flush();
}

void PrintBatch::flush() {
  if (!has_lines_) return;
  print_line(pending_);
  pending_.clear();
  has_lines_ = false;
}

}  // namespace qv::dbmoto
