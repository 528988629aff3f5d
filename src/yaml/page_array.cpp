#include "yaml/page_array.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace qv {
namespace {

// Arrays below this stay on the heap: a small document costs no mapping.
constexpr std::size_t kMapFrom = 512 * 1024;
constexpr std::size_t kLargePage = 2 * 1024 * 1024;

std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// A fresh mapping of `bytes` (a multiple of kLargePage) that starts on a
// large page: mapped one large page longer, then trimmed.
char* map_aligned(std::size_t bytes) {
  const std::size_t span = bytes + kLargePage;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = round_up(start, kLargePage);
  if (aligned > start) ::munmap(p, aligned - start);
  const std::uintptr_t end = start + span, used_end = aligned + bytes;
  if (end > used_end) ::munmap(reinterpret_cast<void*>(used_end), end - used_end);
  // Only advice: without large pages the memory is the same, only slower to fill.
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

void PageBuffer::reserve(std::size_t bytes, std::size_t used) {
  if (bytes <= capacity_) return;
  std::size_t want = std::max(bytes, capacity_ * 2);
  if (want < kMapFrom) {
    void* p = std::realloc(data_, want);
    if (!p) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = want;
    return;
  }
  want = round_up(want, kLargePage);
  char* fresh = map_aligned(want);
  if (mapped_) {
    // The pages move to the new place as they are, without copying.
    void* moved = ::mremap(data_, capacity_, want, MREMAP_MAYMOVE | MREMAP_FIXED, fresh);
    if (moved == MAP_FAILED) {
      ::munmap(fresh, want);
      throw std::bad_alloc();
    }
  } else {
    if (used) std::memcpy(fresh, data_, used);
    std::free(data_);
  }
  data_ = fresh;
  capacity_ = want;
  mapped_ = true;
}

void PageBuffer::release() noexcept {
  if (mapped_) ::munmap(data_, capacity_);
  else std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  mapped_ = false;
}

}  // namespace qv
