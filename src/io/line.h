// A line of text: bytes with an explicit length, held in the program's own
// memory (Platform::allocate) so that running out of it is the tool's error
// 14, not a crash. Its storage is kept from line to line, so a pass that
// reads millions of lines allocates only when a longer line than any before
// comes along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace tandifex {

// The longest string the tool can hold.
inline constexpr std::size_t MAX_STRING_LENGTH = 32767;

class Line {
 public:
  explicit Line(Platform& platform) : platform_(&platform) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  Line(Line&& other) noexcept { swap(other); }
  Line& operator=(Line&& other) noexcept {
    swap(other);
    return *this;
  }
  ~Line() {
    if (data_ != nullptr) platform_->release(data_);
  }

  const std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  std::byte front() const { return data_[0]; }

  void clear() { size_ = 0; }

  std::size_t capacity() const { return capacity_; }

  // Appends bytes; false when memory for them cannot be had (the line is then
  // as it was).
  bool append(const std::byte* bytes, std::size_t count) {
    if (size_ + count > capacity_ && !grow(size_ + count)) return false;
    append_within_capacity(bytes, count);
    return true;
  }

  // Appends bytes for which reserve() has made room.
  void append_within_capacity(const std::byte* bytes, std::size_t count) {
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
  }

  // The storage, for a caller that writes bytes into it by hand, within
  // capacity(), and then says how many it holds.
  std::byte* storage() { return data_; }
  void set_size(std::size_t size) { size_ = size; }

  // Makes room for `capacity` bytes in all, keeping the bytes held; false
  // when memory cannot be had (the line is then as it was). The old and the
  // new storage are held at once while the bytes move.
  bool reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    std::byte* bigger = platform_->allocate(capacity);
    if (bigger == nullptr) return false;
    if (size_ != 0) std::memcpy(bigger, data_, size_);
    if (data_ != nullptr) platform_->release(data_);
    data_ = bigger;
    capacity_ = capacity;
    return true;
  }

  // Moves the bytes held into `other`'s storage, which must have room for
  // them, and keeps that storage, giving its own back; `other` is left
  // empty and without storage. No memory is asked for.
  void take_storage(Line& other) {
    if (size_ != 0) std::memcpy(other.data_, data_, size_);
    if (data_ != nullptr) platform_->release(data_);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    other.size_ = 0;
  }

  void swap(Line& other) noexcept {
    std::swap(platform_, other.platform_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  bool grow(std::size_t needed) {
    std::size_t capacity = capacity_ < 256 ? 256 : capacity_ * 2;
    while (capacity < needed) capacity *= 2;
    if (capacity > MAX_STRING_LENGTH + 1) capacity = needed;
    return reserve(capacity);
  }

  Platform* platform_ = nullptr;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tandifex
