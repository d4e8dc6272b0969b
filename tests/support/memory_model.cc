#include "support/memory_model.h"

#include <algorithm>

namespace tandifex {

MemoryModel::MemoryModel() {
  for (unsigned n = 0; n < 256; ++n) set_dword(n * 4, initial_vector(static_cast<uint8_t>(n)));
}

MemoryModel::~MemoryModel() {
  for (auto& [memory, bytes] : allocations_) delete[] memory;
}

std::byte* MemoryModel::allocate(std::size_t bytes) {
  if (bytes > limit_ || outstanding_bytes_ > limit_ - bytes) return nullptr;
  // A zero-byte request still gets a distinct block, as malloc would give.
  auto* memory = new std::byte[std::max<std::size_t>(bytes, 1)];
  allocations_.emplace(memory, bytes);
  outstanding_bytes_ += bytes;
  return memory;
}

bool MemoryModel::release(std::byte* memory) {
  const auto found = allocations_.find(memory);
  if (found == allocations_.end()) return false;
  outstanding_bytes_ -= found->second;
  delete[] memory;
  allocations_.erase(found);
  return true;
}

uint16_t MemoryModel::allocate_block(uint16_t paragraphs) {
  // First fit between the blocks already given.
  uint32_t start = BLOCK_BASE;
  for (const auto& [segment, size] : blocks_) {
    if (segment - start >= paragraphs) break;
    start = static_cast<uint32_t>(segment) + size;
  }
  const uint32_t end = static_cast<uint32_t>(BLOCK_BASE) + block_paragraphs_;
  if (start > end || end - start < paragraphs) return 0;
  const auto segment = static_cast<uint16_t>(start);
  blocks_.emplace(segment, paragraphs);
  return segment;
}

uint8_t MemoryModel::peek(uint32_t linear) const {
  if (linear < LOW_MEMORY_SIZE) return low_memory_[linear];
  const auto found = high_memory_.find(linear);
  return found == high_memory_.end() ? 0 : found->second;
}

void MemoryModel::poke(uint32_t linear, uint8_t value) {
  if (linear < LOW_MEMORY_SIZE) {
    low_memory_[linear] = value;
  } else {
    high_memory_[linear] = value;
  }
}

uint32_t MemoryModel::dword(uint32_t linear) const {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(peek((linear + i) & 0xFFFFF)) << (8 * i);
  }
  return value;
}

void MemoryModel::set_dword(uint32_t linear, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i)
    poke((linear + i) & 0xFFFFF, static_cast<uint8_t>(value >> (8 * i)));
}

uint16_t MemoryModel::word(uint32_t linear) const {
  return static_cast<uint16_t>(peek(linear) | peek((linear + 1) & 0xFFFFF) << 8);
}

}  // namespace tandifex
