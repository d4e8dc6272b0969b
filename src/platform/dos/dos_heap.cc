// The heap: the part of the data segment between the bss and the stack's
// reserve, handed out first fit in blocks that carry their own size. The
// tool holds few blocks at once (two channel buffers, a line, a few names),
// so a walk over all of them costs nothing that matters.
#include <cstdint>

#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_runtime.h"

extern "C" char __bss_end[];
extern "C" char __stack_bytes[];

namespace tandifex::dos {

namespace {

struct Block {
  uint32_t size;  // with this header, a multiple of 8
  uint32_t used;
};

constexpr uint32_t UNIT = 8;
// What Platform::allocate leaves for operator new (see runtime.cc).
constexpr uint32_t NEW_RESERVE = 0x0800;

uint32_t heap_start = 0;
uint32_t heap_limit = 0;

uint32_t offset_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
Block* block_at(uint32_t offset) { return reinterpret_cast<Block*>(static_cast<uintptr_t>(offset)); }

uint32_t stack_pointer() {
  uint32_t sp;
  asm volatile("movl %%esp, %0" : "=r"(sp));
  return sp & 0xFFFF;
}

// The bottom of the stack's reserve: the heap stops here.
uint32_t reserve_bottom() { return (dos_data_top - offset_of(__stack_bytes)) & ~(UNIT - 1); }

void set_up() {
  heap_start = (offset_of(__bss_end) + UNIT - 1) & ~(UNIT - 1);
  heap_limit = reserve_bottom();
  Block* whole = block_at(heap_start);
  whole->size = heap_limit - heap_start;
  whole->used = 0;
}

}  // namespace

void* heap_allocate(std::size_t bytes, bool keep_reserve) {
  if (heap_start == 0) set_up();
  // The stack grows down towards the heap: once it has come into its
  // reserve, no more memory is handed out, so the two never meet. Below
  // the stack's reserve a request for memory is refused as DOS refuses one.
  if (stack_pointer() < heap_limit) return nullptr;
  if (bytes > 0xFFF0) return nullptr;
  const uint32_t needed = (static_cast<uint32_t>(bytes) + sizeof(Block) + UNIT - 1) & ~(UNIT - 1);
  Block* chosen = nullptr;
  uint32_t free_bytes = 0;
  for (uint32_t at = heap_start; at < heap_limit; at += block_at(at)->size) {
    Block* block = block_at(at);
    if (block->used != 0) continue;
    // Free neighbours become one block as the walk meets them.
    while (at + block->size < heap_limit && block_at(at + block->size)->used == 0) {
      block->size += block_at(at + block->size)->size;
    }
    free_bytes += block->size;
    if (chosen == nullptr && block->size >= needed) chosen = block;
  }
  if (chosen == nullptr) return nullptr;
  if (keep_reserve && free_bytes - needed < NEW_RESERVE) return nullptr;
  if (chosen->size - needed >= sizeof(Block) + UNIT) {
    Block* rest = block_at(offset_of(chosen) + needed);
    rest->size = chosen->size - needed;
    rest->used = 0;
    chosen->size = needed;
  }
  chosen->used = 1;
  return chosen + 1;
}

void heap_release(void* memory) {
  if (memory == nullptr) return;
  (static_cast<Block*>(memory) - 1)->used = 0;
}

std::size_t stack_room() {
  const uint32_t sp = stack_pointer();
  const uint32_t bottom = reserve_bottom();
  return sp > bottom ? sp - bottom : 0;
}

}  // namespace tandifex::dos
