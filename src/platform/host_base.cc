#include "platform/host_base.h"

#include <algorithm>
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

void HostBase::set_error_line(std::string_view line) {
  error_line_size_ = std::min(line.size(), error_line_.size() - 2);
  std::copy_n(line.begin(), error_line_size_, error_line_.begin());
}

std::string_view HostBase::error_line_ending_with(std::string_view line_end) {
  if (error_line_size_ == 0) return {};
  const std::size_t end = std::min<std::size_t>(line_end.size(), 2);
  std::copy_n(line_end.begin(), end,
              error_line_.begin() + static_cast<std::ptrdiff_t>(error_line_size_));
  return std::string_view(error_line_.data(), error_line_size_ + end);
}

}  // namespace tandifex
