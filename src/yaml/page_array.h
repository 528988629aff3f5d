// Growable arrays of plain values for large stores (a read document's nodes
// and text, the findings of a check). Small arrays live on the heap; past a
// few hundred kilobytes the storage is mapped directly and asked for large
// pages, and it grows by remapping, so that filling tens of megabytes neither
// copies them at each doubling nor faults them in 4 KB at a time.
// One owner; not thread-safe for writing, safe to share for reading.
#pragma once
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace qv {

// Raw storage: bytes that keep their contents when grown.
class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  PageBuffer(PageBuffer&& other) noexcept { swap(other); }
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    PageBuffer(std::move(other)).swap(*this);
    return *this;
  }
  ~PageBuffer() { release(); }

  char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  // Makes room for at least `bytes`, keeping the first `used` bytes; grows
  // at least twofold. Throws std::bad_alloc when no memory is left.
  void reserve(std::size_t bytes, std::size_t used);

 private:
  void swap(PageBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapped_, other.mapped_);
  }
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

template <class T>
class PageArray {
  static_assert(std::is_trivially_copyable_v<T>, "stored by copying bytes");

 public:
  PageArray() = default;
  PageArray(PageArray&& other) noexcept
      : buffer_(std::move(other.buffer_)), size_(std::exchange(other.size_, 0)) {}
  PageArray& operator=(PageArray&& other) noexcept {
    buffer_ = std::move(other.buffer_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() const { return reinterpret_cast<T*>(buffer_.data()); }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& operator[](std::size_t i) { return data()[i]; }

  void reserve(std::size_t count) {
    if (count > buffer_.capacity() / sizeof(T)) buffer_.reserve(count * sizeof(T), size_ * sizeof(T));
  }
  void append(const T* values, std::size_t count) {
    reserve(size_ + count);
    if (count) std::memcpy(static_cast<void*>(data() + size_), values, count * sizeof(T));
    size_ += count;
  }
  void push_back(const T& value) { append(&value, 1); }

 private:
  PageBuffer buffer_;
  std::size_t size_ = 0;
};

}  // namespace qv
