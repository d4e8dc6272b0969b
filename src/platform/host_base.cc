#include "platform/host_base.h"

#include <cstdlib>

namespace tandifex {

std::byte* HostBase::allocate(std::size_t bytes) {
  return static_cast<std::byte*>(std::malloc(bytes == 0 ? 1 : bytes));
}

void HostBase::release(std::byte* memory) {
  std::free(memory);
}

DosResult<uint16_t> HostBase::allocate_block(uint16_t paragraphs) {
  const uint16_t segment = blocks_.allocate(paragraphs);
  if (segment == 0) return refuse(dos_error::NOT_ENOUGH_MEMORY);
  return segment;
}

DosStatus HostBase::free_block(uint16_t segment) {
  if (!blocks_.free(segment)) return refuse(dos_error::INVALID_BLOCK);
  return Done{};
}

}  // namespace tandifex
