// What every host under the tool answers alike: DOS 5, memory from the
// host's heap, DOS memory blocks (MemoryBlocks), the extended error of the
// last refusal, the serial ports over the host's line driver, the line
// kept for standard error, and the
// services a host has none of (break checking,
// interrupt vectors, low memory but for the BIOS's serial port addresses,
// the timer mask, the disk reset), which answer 0 and false and keep
// nothing. Each host derives from it and meets the rest of Platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/memory_blocks.h"
#include "platform/platform.h"
#include "platform/serial_ports.h"

namespace tandifex {

class HostBase : public Platform {
 public:
  DosVersion dos_version() override { return {5, 0}; }
  uint16_t resize_program_memory(uint16_t paragraphs) override { return paragraphs; }
  std::byte* allocate(std::size_t bytes) override;
  void release(std::byte* memory) override;
  DosResult<uint16_t> allocate_block(uint16_t paragraphs) override;
  DosStatus free_block(uint16_t segment) override;
  // The memory behind a segment from allocate_block(), nullptr for any other.
  std::byte* block_memory(uint16_t segment) { return blocks_.memory(segment); }

  bool break_check() override { return false; }
  void set_break_check(bool /*on*/) override {}
  uint32_t interrupt_vector(uint8_t /*number*/) override { return 0; }
  void set_interrupt_vector(uint8_t /*number*/, uint32_t /*address*/) override {}
  uint32_t read_far_dword(uint16_t /*segment*/, uint16_t /*offset*/) override { return 0; }
  void write_far_dword(uint16_t /*segment*/, uint16_t /*offset*/, uint32_t /*value*/) override {}
  // Of low memory only the BIOS data area's serial port addresses mean
  // something on a host: they tell whether COM1 or COM2 opens.
  uint16_t read_far_word(uint16_t segment, uint16_t offset) override {
    if (segment != BIOS_DATA_SEGMENT || (offset != 0 && offset != 2)) return 0;
    return port_address_(static_cast<uint8_t>(offset / 2 + 1));
  }
  void mask_timer_interrupt(bool /*masked*/) override {}

  uint16_t extended_error() override { return extended_error_; }
  // Every write went to the host as it was made or is the host's to flush.
  void disk_reset() override {}

  DosResult<uint16_t> serial_open(uint8_t port, const SerialSettings& settings,
                                  uint16_t buffer_segment) override {
    return serial_.open(port, settings, block_memory(buffer_segment));
  }
  DosResult<uint16_t> serial_received(uint16_t port_handle) override {
    return serial_.received(port_handle);
  }
  DosResult<uint16_t> serial_wait(uint16_t port_handle) override {
    return serial_.wait(port_handle);
  }
  DosResult<uint8_t> serial_read_byte(uint16_t port_handle) override {
    return serial_.read_byte(port_handle);
  }
  DosStatus serial_send_byte(uint16_t port_handle, uint8_t byte) override {
    return serial_.send_byte(port_handle, byte);
  }
  DosStatus serial_close(uint16_t port_handle) override { return serial_.close(port_handle); }

  // Kept for standard error at the program's end, cut to what the buffer
  // holds beside the host's line end.
  void set_error_line(std::string_view line) override;

 protected:
  // The host's serial line driver, and the BIOS data area's port address
  // of COM1 or COM2 (0 for a port the host has nothing behind).
  using PortAddress = uint16_t (*)(uint8_t port);
  HostBase(SerialPorts::MakeLine make_line, PortAddress port_address)
      : serial_(make_line), port_address_(port_address) {}
  ~HostBase() override = default;

  // A refusal, with the extended error 59h answers afterwards (by default
  // the code itself).
  DosFault refuse(uint16_t code) { return refuse(code, code); }
  DosFault refuse(uint16_t code, uint16_t extended) {
    extended_error_ = extended;
    return DosFault::refused(code);
  }
  void set_extended_error(uint16_t extended) { extended_error_ = extended; }

  // The line kept by set_error_line followed by `line_end` (at most two
  // bytes); empty when no line was kept.
  std::string_view error_line_ending_with(std::string_view line_end);

 private:
  uint16_t extended_error_ = 0;
  std::array<char, 1024> error_line_{};
  std::size_t error_line_size_ = 0;
  MemoryBlocks blocks_;
  SerialPorts serial_;
  PortAddress port_address_;
};

}  // namespace tandifex
