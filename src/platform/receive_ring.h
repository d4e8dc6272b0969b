// A serial port's receive buffer: a ring in the caller's DOS memory block,
// filled from what the host's driver holds as far as it has room, the way
// the port's interrupt handler would have filled it as bytes came in, and
// emptied one byte at a time. Both hosts' serial drivers keep theirs here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tandifex {

class ReceiveRing {
 public:
  ReceiveRing() = default;
  ReceiveRing(std::byte* memory, std::size_t size) : memory_(memory), size_(size) {}

  std::size_t count() const { return count_; }
  bool full() const { return count_ == size_; }

  // Where the next bytes received go, and how many fit there without
  // passing the ring's wrap; 0 when it is full.
  std::byte* free_space() const { return memory_ + (first_ + count_) % size_; }
  std::size_t free_run() const {
    const std::size_t end = (first_ + count_) % size_;
    return std::min(size_ - count_, size_ - end);
  }
  // Counts `bytes` just placed at free_space().
  void filled(std::size_t bytes) { count_ += bytes; }

  // The oldest byte; only when count() is above 0.
  uint8_t take() {
    const auto byte = static_cast<uint8_t>(memory_[first_]);
    first_ = (first_ + 1) % size_;
    --count_;
    return byte;
  }

 private:
  std::byte* memory_ = nullptr;
  std::size_t size_ = 0;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace tandifex
