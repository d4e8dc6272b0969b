// The platform on DOS itself: every service is the real one, asked of DOS
// (INT 21h), the BIOS (INT 10h, its data area) and the hardware. The
// program's own interrupt handlers and the register-level calls are in
// startup.S; this class says what each platform operation asks of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace tandifex::dos {

class DosPlatform final : public Platform {
 public:
  DosPlatform();

  // The command tail as DOS stored it at PSP:81h, up to and with its CR.
  std::string command_tail();

  DosVersion dos_version() override;
  uint16_t resize_program_memory(uint16_t paragraphs) override;
  std::byte* allocate(std::size_t bytes) override;
  void release(std::byte* memory) override;
  DosResult<uint16_t> allocate_block(uint16_t paragraphs) override;
  DosStatus free_block(uint16_t segment) override;
  [[noreturn]] void terminate(uint8_t exit_code) override;
  [[noreturn]] void terminate_without_code() override;
  std::optional<uint16_t> loaded_code_segment() override;
  std::size_t stack_room() override;

  bool break_check() override;
  void set_break_check(bool on) override;
  uint32_t interrupt_vector(uint8_t number) override;
  void set_interrupt_vector(uint8_t number, uint32_t address) override;
  uint32_t read_far_dword(uint16_t segment, uint16_t offset) override;
  void write_far_dword(uint16_t segment, uint16_t offset, uint32_t value) override;
  uint16_t read_far_word(uint16_t segment, uint16_t offset) override;
  void mask_timer_interrupt(bool masked) override;

  DosResult<uint16_t> device_information(uint16_t handle) override;
  DosStatus set_device_information(uint16_t handle, uint16_t information) override;
  void direct_console_output(uint8_t byte) override;
  uint8_t flush_and_read_key() override;

  VideoState video_state() override;
  void set_video_mode(uint8_t mode) override;
  CursorState cursor() override;
  void set_cursor_position(uint8_t row, uint8_t column) override;
  void set_cursor_shape(uint16_t shape) override;
  void write_screen_cell(uint8_t row, uint8_t column, uint8_t character,
                         uint8_t attribute) override;
  void scroll_up(uint8_t top, uint8_t bottom, uint8_t attribute) override;

  uint8_t current_drive() override;
  DosResult<std::string> current_directory(uint8_t drive_number) override;
  DosResult<uint16_t> open_file(std::string_view name, uint8_t access) override;
  DosResult<uint16_t> create_file(std::string_view name, uint16_t attributes) override;
  DosStatus close_handle(uint16_t handle) override;
  DosResult<uint16_t> read_handle(uint16_t handle, std::byte* into, uint16_t count) override;
  DosResult<uint16_t> write_handle(uint16_t handle, const std::byte* from,
                                   uint16_t count) override;
  uint16_t extended_error() override;
  void disk_reset() override;
  std::optional<FileIdentity> file_identity(uint16_t handle) override;

  DosResult<uint16_t> serial_open(uint8_t port, const SerialSettings& settings,
                                  uint16_t buffer_segment) override;
  DosResult<uint16_t> serial_received(uint16_t port_handle) override;
  DosResult<uint16_t> serial_wait(uint16_t port_handle) override;
  DosResult<uint8_t> serial_read_byte(uint16_t port_handle) override;
  DosStatus serial_send_byte(uint16_t port_handle, uint8_t byte) override;
  DosStatus serial_close(uint16_t port_handle) override;

  // Puts back the vectors and the break checking that the run changed,
  // for an end that the frame does not lead (end_as_internal_failure).
  void put_back_taken_over();

 private:
  // A file or device call: the answer, a refusal, or the critical error
  // that the program's INT 24h handler took while DOS ran it.
  DosResult<DosRegisters> file_call(DosRegisters registers);
  // file_call for a read or a write (3Fh, 40h) of `count` bytes at `offset`
  // of the data segment, whose answer is AX: through dos_transfer, the
  // registers loaded straight, as these are the calls of every 512 bytes.
  DosResult<uint16_t> transfer_call(uint8_t function, uint16_t handle, uint16_t count,
                                    uint16_t offset);
  [[gnu::noinline]] DosResult<uint16_t> transfer_fault();
  // The critical error that the INT 24h handler took, as file_call answers it.
  DosFault critical_fault();

  struct SavedVector {
    uint8_t number;
    uint32_t address;
  };
  SavedVector saved_vectors_[12]{};
  unsigned saved_vector_count_ = 0;
  bool break_changed_ = false;
  bool saved_break_ = false;
  uint16_t data_segment_ = 0;
  DosVersion version_{};
};

}  // namespace tandifex::dos
