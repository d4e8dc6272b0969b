// DOS memory blocks (48h, 49h) as a host keeps them: segments handed out
// upwards below the top of conventional memory, each with real memory behind
// it. Both hosts keep their blocks here; the tool asks for a block or two
// per run, so segments are never reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

namespace tandifex {

class MemoryBlocks {
 public:
  // The segment of a new block of `paragraphs` (at least one), or 0 when
  // there is no room below the top of conventional memory or no host memory
  // for it: DOS's "not enough memory".
  uint16_t allocate(uint16_t paragraphs);
  // False when no block starts at `segment`: DOS's "invalid block".
  bool free(uint16_t segment);
  // The memory behind a segment from allocate(), nullptr for any other.
  std::byte* memory(uint16_t segment);

 private:
  struct FreeMemory {
    void operator()(std::byte* memory) const { std::free(memory); }
  };
  // The top of conventional memory, as a segment: no block goes beyond it.
  static constexpr uint32_t MEMORY_TOP_SEGMENT = 0xA000;

  std::map<uint16_t, std::unique_ptr<std::byte, FreeMemory>> blocks_;
  uint32_t next_segment_ = 0x1000;
};

}  // namespace tandifex
