// The simulated machine's memory: the program's own heap (allocate and
// release, with a limit), DOS's memory blocks (48h, 49h: first fit from
// segment 2000h up), and the megabyte of far memory, of which low memory
// (the vectors, the BIOS data area, 0000:0500 onwards) is flat and the rest
// sparse. It records nothing of the calls; SimulatedMachine does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace tandifex {

class MemoryModel {
 public:
  // Every vector holds initial_vector(n) at start.
  MemoryModel();
  ~MemoryModel();
  MemoryModel(const MemoryModel&) = delete;
  MemoryModel& operator=(const MemoryModel&) = delete;

  // The address every vector holds at start: segment F000h+n, offset 10h*n.
  static uint32_t initial_vector(uint8_t number) {
    return static_cast<uint32_t>(0xF000 + number) << 16 | static_cast<uint32_t>(number) * 0x10;
  }

  // ---- The program's heap ----
  void set_limit(std::size_t bytes) { limit_ = bytes; }
  // nullptr when the limit leaves no room.
  std::byte* allocate(std::size_t bytes);
  // False for memory that allocate() did not give.
  bool release(std::byte* memory);
  std::size_t outstanding_allocations() const { return allocations_.size(); }
  std::size_t outstanding_bytes() const { return outstanding_bytes_; }

  // ---- DOS memory blocks ----
  void set_block_paragraphs(uint16_t paragraphs) { block_paragraphs_ = paragraphs; }
  // The new block's segment, 0 when no gap is large enough.
  uint16_t allocate_block(uint16_t paragraphs);
  bool free_block(uint16_t segment) { return blocks_.erase(segment) != 0; }
  // The size of the block at `segment`, 0 when none starts there.
  uint16_t block_size(uint16_t segment) const {
    const auto found = blocks_.find(segment);
    return found == blocks_.end() ? 0 : found->second;
  }
  std::size_t outstanding_blocks() const { return blocks_.size(); }

  // ---- Far memory, by linear address ----
  uint8_t peek(uint32_t linear) const;
  void poke(uint32_t linear, uint8_t value);
  // Little-endian words and dwords; addresses wrap at the megabyte.
  uint32_t dword(uint32_t linear) const;
  void set_dword(uint32_t linear, uint32_t value);
  uint16_t word(uint32_t linear) const;

 private:
  static constexpr uint32_t LOW_MEMORY_SIZE = 0x600;
  static constexpr uint16_t BLOCK_BASE = 0x2000;

  std::size_t limit_ = SIZE_MAX;
  std::size_t outstanding_bytes_ = 0;
  std::unordered_map<std::byte*, std::size_t> allocations_;
  uint16_t block_paragraphs_ = 0x4000;
  std::map<uint16_t, uint16_t> blocks_;  // segment -> paragraphs
  std::array<uint8_t, LOW_MEMORY_SIZE> low_memory_{};
  std::unordered_map<uint32_t, uint8_t> high_memory_;
};

}  // namespace tandifex
