#include "platform/memory_blocks.h"

#include <algorithm>

namespace tandifex {

uint16_t MemoryBlocks::allocate(uint16_t paragraphs) {
  const uint32_t size = std::max<uint32_t>(paragraphs, 1);
  if (next_segment_ + size > MEMORY_TOP_SEGMENT) return 0;
  auto* memory = static_cast<std::byte*>(std::malloc(size * 16));
  if (memory == nullptr) return 0;
  const auto segment = static_cast<uint16_t>(next_segment_);
  next_segment_ += size;
  blocks_[segment].reset(memory);
  return segment;
}

bool MemoryBlocks::free(uint16_t segment) {
  return blocks_.erase(segment) != 0;
}

std::byte* MemoryBlocks::memory(uint16_t segment) {
  const auto block = blocks_.find(segment);
  return block == blocks_.end() ? nullptr : block->second.get();
}

}  // namespace tandifex
