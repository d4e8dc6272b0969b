// The machine under the tool: one operation for each DOS (INT 21h), BIOS video
// and low-memory service that the stripper, the channel layer and the frame
// use, and nothing else. The tool's own code sees the machine only through
// this interface, so every behaviour, faults included, can be driven on the
// simulated machine of the tests; PosixPlatform meets the same services on
// Linux.
//
// An operation answers what the DOS service answers: a value, a DOS error
// code (DosFault::Kind::Refused, with the extended error available from
// extended_error() under DOS 3 and later), or a critical error
// (DosFault::Kind::Critical: the code DOS hands its INT 24h handler, whether
// it struck a character device, and the extended error that goes with it).
// The platform never raises a run-time error itself: the io layer maps DOS
// answers to run-time errors by its own tables.
//
// Not thread-safe; the tool has one thread of control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tandifex {

// DOS error codes that the tool tells apart (function answers and 59h).
namespace dos_error {
inline constexpr uint16_t FILE_NOT_FOUND = 0x02;
inline constexpr uint16_t PATH_NOT_FOUND = 0x03;
inline constexpr uint16_t TOO_MANY_OPEN_FILES = 0x04;
inline constexpr uint16_t ACCESS_DENIED = 0x05;
inline constexpr uint16_t INVALID_HANDLE = 0x06;
inline constexpr uint16_t ARENA_TRASHED = 0x07;
inline constexpr uint16_t NOT_ENOUGH_MEMORY = 0x08;
inline constexpr uint16_t INVALID_BLOCK = 0x09;
inline constexpr uint16_t INVALID_DRIVE = 0x0F;
inline constexpr uint16_t SHARING_VIOLATION = 0x20;
inline constexpr uint16_t LOCK_VIOLATION = 0x21;
inline constexpr uint16_t CANNOT_MAKE = 0x52;
}  // namespace dos_error

// The codes DOS hands to the critical-error handler (INT 24h, DI low byte).
namespace critical_error {
inline constexpr uint16_t WRITE_PROTECTED = 0x00;
inline constexpr uint16_t UNKNOWN_UNIT = 0x01;
inline constexpr uint16_t NOT_READY = 0x02;
inline constexpr uint16_t UNKNOWN_COMMAND = 0x03;
inline constexpr uint16_t CRC_ERROR = 0x04;
inline constexpr uint16_t SEEK_ERROR = 0x06;
inline constexpr uint16_t UNKNOWN_MEDIA = 0x07;
inline constexpr uint16_t SECTOR_NOT_FOUND = 0x08;
inline constexpr uint16_t OUT_OF_PAPER = 0x09;
inline constexpr uint16_t WRITE_FAULT = 0x0A;
inline constexpr uint16_t READ_FAULT = 0x0B;
inline constexpr uint16_t GENERAL_FAILURE = 0x0C;
}  // namespace critical_error

// Device information word of 44h/00h.
namespace device_info {
inline constexpr uint16_t CONSOLE_INPUT = 0x0001;
inline constexpr uint16_t CONSOLE_OUTPUT = 0x0002;
inline constexpr uint16_t NUL_DEVICE = 0x0004;
inline constexpr uint16_t RAW_MODE = 0x0020;
inline constexpr uint16_t CHARACTER_DEVICE = 0x0080;
}  // namespace device_info

// Access codes of 3Dh (compatibility sharing).
namespace open_access {
inline constexpr uint8_t READ_ONLY = 0x00;
inline constexpr uint8_t WRITE_ONLY = 0x01;
}  // namespace open_access

struct DosFault {
  enum class Kind : uint8_t { Refused, Critical };
  Kind kind = Kind::Refused;
  // Refused: the DOS error code. Critical: the INT 24h error code.
  uint16_t code = 0;
  // Critical only: the failure struck a character device (not a disk).
  bool on_character_device = false;
  // Critical only: the extended error DOS 3 reports with it (20h or 21h for a
  // sharing or lock violation), 0 when there is none.
  uint16_t extended = 0;

  static DosFault refused(uint16_t code) { return {Kind::Refused, code, false, 0}; }
  static DosFault critical(uint16_t code, bool on_character_device, uint16_t extended = 0) {
    return {Kind::Critical, code, on_character_device, extended};
  }
  bool operator==(const DosFault&) const = default;
};

struct Done {
  bool operator==(const Done&) const = default;
};

// A value or the DOS fault that stands in its place.
template <typename T>
class [[nodiscard]] DosResult {
 public:
  DosResult(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
  DosResult(DosFault fault) : fault_(fault) {}      // NOLINT: so does a fault

  bool ok() const { return value_.has_value(); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const DosFault& fault() const { return fault_; }

 private:
  std::optional<T> value_;
  DosFault fault_{};
};

// A byte or a word, the answer of most calls and of every read and write,
// is kept with its fault in two 32-bit halves, so that on a 64-bit host it
// comes back in one register: built field by field in memory and read back
// whole, it cost a stalled load on each of the DOS reads and writes of a
// file. Halves of 32 bits keep the DOS build's 386 code free of 64-bit
// arithmetic.
template <typename T>
  requires(std::is_integral_v<T> && sizeof(T) <= 2)
class [[nodiscard]] DosResult<T> {
 public:
  DosResult(T value)  // NOLINT: a value converts implicitly
      : state_(uint32_t{static_cast<std::make_unsigned_t<T>>(value)} | OK) {}
  DosResult(DosFault fault)  // NOLINT: so does a fault
      : state_((fault.kind == DosFault::Kind::Critical ? CRITICAL : 0) |
               (fault.on_character_device ? ON_CHARACTER_DEVICE : 0)),
        codes_(uint32_t{fault.code} | uint32_t{fault.extended} << 16) {}

  bool ok() const { return (state_ & OK) != 0; }
  T value() const { return static_cast<T>(state_ & 0xFFFF); }
  DosFault fault() const {
    return {(state_ & CRITICAL) != 0 ? DosFault::Kind::Critical : DosFault::Kind::Refused,
            static_cast<uint16_t>(codes_), (state_ & ON_CHARACTER_DEVICE) != 0,
            static_cast<uint16_t>(codes_ >> 16)};
  }

 private:
  static constexpr uint32_t OK = uint32_t{1} << 16;
  static constexpr uint32_t CRITICAL = uint32_t{1} << 17;
  static constexpr uint32_t ON_CHARACTER_DEVICE = uint32_t{1} << 18;
  // The value and what the result is; the fault's code and extended error.
  uint32_t state_;
  uint32_t codes_ = 0;
};

using DosStatus = DosResult<Done>;

struct DosVersion {
  uint8_t major = 5;
  uint8_t minor = 0;
};

// What INT 10h function 0Fh and the BIOS data area tell of the screen.
struct VideoState {
  uint8_t mode = 3;      // BIOS video mode: 0-3 and 7 are the text modes
  uint8_t columns = 80;  // 10h/0Fh AH
  uint8_t rows = 25;     // BIOS data area 0040:0084 plus one
};

// INT 10h function 03h: position (counted from 0) and shape of the cursor.
struct CursorState {
  uint8_t row = 0;
  uint8_t column = 0;
  uint16_t shape = 0x0607;  // start line in the high byte, end line in the low
};

// Cursor shape that hides the cursor (start line bit 5).
inline constexpr uint16_t CURSOR_HIDDEN = 0x2000;

// The identity of an open file on the host, to tell two names of one file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// ---- Serial ports -----------------------------------------------------------

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OneAndAHalf, Two };

// How a serial port is brought up: the line, the handshake time-outs in
// milliseconds (0: that modem line is not waited for), and the sizes of its
// buffers. The defaults are those of a port opened without settings.
struct SerialSettings {
  uint16_t speed = 300;  // bits per second
  Parity parity = Parity::Even;
  uint8_t data_bits = 7;  // 5 to 8
  StopBits stop_bits = StopBits::One;
  bool rts_off = false;           // RS: RTS stays down
  uint16_t cts_timeout = 1000;    // CS
  uint16_t dsr_timeout = 1000;    // DS
  uint16_t dcd_timeout = 0;       // CD
  uint16_t open_timeout = 10000;  // OP: the whole opening
  uint16_t receive_buffer = 512;  // RB, bytes
  uint16_t send_buffer = 512;     // TB, bytes
  bool line_feed = false;         // LF: an LF goes out after every CR sent
  bool parity_check = false;      // PE: received bytes are checked for parity
  bool binary = true;             // BIN; false for ASC, where 1Ah ends the data
  bool operator==(const SerialSettings&) const = default;
};

// What the serial services refuse with (DosFault::Kind::Refused codes).
namespace serial_fault {
inline constexpr uint16_t TIMEOUT = 0x01;       // a modem line did not come up in time
inline constexpr uint16_t LINE_FAILURE = 0x02;  // the port or its line failed
inline constexpr uint16_t OVERRUN = 0x03;       // received bytes were lost
inline constexpr uint16_t STOPPED = 0x04;       // the user stopped a wait for bytes
}  // namespace serial_fault

// The BIOS data area: the port address of COM n is the word at 0040:2(n-1).
inline constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- Version, memory, program end -------------------------------------

  // 30h.
  virtual DosVersion dos_version() = 0;
  // 4Ah on the program's own block: asks for `paragraphs` and answers what DOS
  // grants (all of it, or the largest block it has).
  virtual uint16_t resize_program_memory(uint16_t paragraphs) = 0;
  // The program's own memory for channel records and strings. Answers nullptr
  // when none is left; what it answers is given back with release().
  virtual std::byte* allocate(std::size_t bytes) = 0;
  virtual void release(std::byte* memory) = 0;
  // 48h: a DOS memory block of `paragraphs`; answers its segment, or refuses
  // with 7 (arena damaged), 8 (not enough memory) or another code.
  virtual DosResult<uint16_t> allocate_block(uint16_t paragraphs) = 0;
  // 49h: gives a block back; refuses with 7 or 9.
  virtual DosStatus free_block(uint16_t segment) = 0;
  // 4Ch. The host ends the process; the simulated machine records the code
  // and unwinds to its test driver.
  [[noreturn]] virtual void terminate(uint8_t exit_code) = 0;
  // INT 20h, DOS 1's end of program, which carries no exit code.
  [[noreturn]] virtual void terminate_without_code() = 0;
  // The segment DOS loaded the program's code at, where its own interrupt
  // handlers stand and which its failure reports show. Only the DOS host has
  // one; elsewhere the frame keeps the segment its line table was laid out
  // for.
  virtual std::optional<uint16_t> loaded_code_segment() { return std::nullopt; }
  // Not a DOS service: the bytes the stack can still grow by from where the
  // caller stands before it meets memory that holds something else. Only the
  // DOS host's stack is that short (a fixed reserve under the heap); a host
  // whose stack grows as it is used answers that there is always room.
  virtual std::size_t stack_room() { return SIZE_MAX; }
  // Not a DOS service: a line for the standard error that the process was
  // started with, where the host has one apart from the screen, written
  // as the process ends (terminate), after every file is closed; the host
  // adds the line end. DOS has none: its handle 2 is the screen, and the
  // line is not kept.
  virtual void set_error_line(std::string_view line) { (void)line; }

  // ---- Break checking, interrupt vectors, low memory ----------------------
  // The host has none of these: it answers 0 and false and keeps nothing.

  virtual bool break_check() = 0;                                           // 33h/00h
  virtual void set_break_check(bool on) = 0;                                // 33h/01h
  virtual uint32_t interrupt_vector(uint8_t number) = 0;                    // 35h, segment:offset
  virtual void set_interrupt_vector(uint8_t number, uint32_t address) = 0;  // 25h
  virtual uint32_t read_far_dword(uint16_t segment, uint16_t offset) = 0;
  virtual void write_far_dword(uint16_t segment, uint16_t offset, uint32_t value) = 0;
  virtual uint16_t read_far_word(uint16_t segment, uint16_t offset) = 0;
  // Masks or unmasks the timer interrupt (IRQ 0) at the interrupt controller.
  virtual void mask_timer_interrupt(bool masked) = 0;

  // ---- Console ------------------------------------------------------------

  // 44h/00h: device information of a handle (device_info bits).
  virtual DosResult<uint16_t> device_information(uint16_t handle) = 0;
  // 44h/01h: sets it (DH must be 0).
  virtual DosStatus set_device_information(uint16_t handle, uint16_t information) = 0;
  // 06h with DL below FFh: one byte to standard output, no answer.
  virtual void direct_console_output(uint8_t byte) = 0;
  // 0Ch with AL = 07h: throws away every key typed so far, then waits for one
  // key and reads it without echo.
  virtual uint8_t flush_and_read_key() = 0;

  // ---- BIOS video and screen memory --------------------------------------

  virtual VideoState video_state() = 0;                               // 10h/0Fh
  virtual void set_video_mode(uint8_t mode) = 0;                      // 10h/00h
  virtual CursorState cursor() = 0;                                   // 10h/03h
  virtual void set_cursor_position(uint8_t row, uint8_t column) = 0;  // 10h/02h
  virtual void set_cursor_shape(uint16_t shape) = 0;                  // 10h/01h
  // Stores a character and its attribute in the text screen memory.
  virtual void write_screen_cell(uint8_t row, uint8_t column, uint8_t character,
                                 uint8_t attribute) = 0;
  // 10h/06h with AL = 1 over rows `top` to `bottom` (from 0), the full width:
  // the rows move up one, the freed bottom row is blank in `attribute`.
  virtual void scroll_up(uint8_t top, uint8_t bottom, uint8_t attribute) = 0;

  // ---- Drives, directories and files -------------------------------------

  // 19h: the current drive, 0 for A.
  virtual uint8_t current_drive() = 0;
  // 47h: the current directory of a drive (1 for A), without drive and
  // without leading "\"; empty for the root. Refused with 0Fh for a drive
  // that does not exist.
  virtual DosResult<std::string> current_directory(uint8_t drive_number) = 0;
  // 3Dh: opens an existing file or device by its full DOS name and answers
  // its handle. Refused with FILE_NOT_FOUND (no such file), PATH_NOT_FOUND
  // (a directory on the way is missing), TOO_MANY_OPEN_FILES (no free
  // handle) or ACCESS_DENIED (a directory, a read-only file opened for
  // writing, or a sharing or lock violation, told apart by extended_error);
  // or a critical error of the disk or device.
  virtual DosResult<uint16_t> open_file(std::string_view name, uint8_t access) = 0;
  // 3Ch: creates a file, or cuts an existing one to length 0, and opens it.
  // Refused with PATH_NOT_FOUND, TOO_MANY_OPEN_FILES or ACCESS_DENIED (a
  // read-only file, a directory, or from DOS 3 on a directory with no room
  // for the entry, whose extended error is then CANNOT_MAKE); or a critical
  // error.
  virtual DosResult<uint16_t> create_file(std::string_view name, uint16_t attributes) = 0;
  // 3Eh. Refused with INVALID_HANDLE, or a critical error while the last
  // buffers of a file go out.
  virtual DosStatus close_handle(uint16_t handle) = 0;
  // 3Fh: reads up to `count` bytes; 0 at the end of the data. Refused with
  // ACCESS_DENIED (not open for reading, or a sharing or lock violation) or
  // INVALID_HANDLE; or a critical error of the disk or device.
  virtual DosResult<uint16_t> read_handle(uint16_t handle, std::byte* into, uint16_t count) = 0;
  // 40h: writes `count` bytes and answers how many DOS took (fewer when the
  // disk is full). A count of 0 sets the file's length to its position.
  // Refused with ACCESS_DENIED (not open for writing, or a sharing or lock
  // violation) or INVALID_HANDLE; or a critical error (write-protected, not
  // ready, write fault, out of paper and the like).
  virtual DosResult<uint16_t> write_handle(uint16_t handle, const std::byte* from,
                                           uint16_t count) = 0;
  // 59h (DOS 3 and later): the extended error code of the last refusal.
  virtual uint16_t extended_error() = 0;
  // 0Dh: flushes DOS's buffers, as DOS wants after a write-protect error.
  virtual void disk_reset() = 0;
  // The file behind a handle, where the machine can tell; two names of one
  // file give one identity.
  virtual std::optional<FileIdentity> file_identity(uint16_t handle) = 0;

  // ---- Serial ports -----------------------------------------------------
  // The driver behind COM1: and COM2:. Whether a port is there at all is its
  // address in the BIOS data area (read_far_word), which the caller asks
  // first. The driver keeps its buffers in a DOS memory block the caller got
  // from allocate_block and gives back after serial_close.

  // Programs port 1 or 2 with `settings` and raises DTR, and RTS unless
  // rts_off; then waits for CTS, DSR and DCD, each at most its time-out and
  // all together at most open_timeout; a line whose time-out is 0 is not
  // waited for. The receive buffer (receive_buffer bytes) and the send
  // buffer (send_buffer bytes) lie in the block at `buffer_segment`, which
  // holds at least both. What the line received before is kept. Answers the
  // port's handle for the calls below, or refuses with a serial_fault code.
  virtual DosResult<uint16_t> serial_open(uint8_t port, const SerialSettings& settings,
                                          uint16_t buffer_segment) = 0;
  // How many received bytes wait in the receive buffer, after taking in what
  // the line has delivered since, as far as the buffer has room; never waits.
  virtual DosResult<uint16_t> serial_received(uint16_t port_handle) = 0;
  // Waits until a received byte waits in the receive buffer and answers how
  // many wait, as serial_received would. The wait blocks (it does not spin
  // where the host can sleep) and has two ways out: STOPPED when the user
  // stops it (SIGINT, Ctrl-C or Ctrl-Break, by host), and TIMEOUT when the
  // DSR or DCD line, where its time-out is not 0, has been down for that
  // time-out while the wait went on.
  virtual DosResult<uint16_t> serial_wait(uint16_t port_handle) = 0;
  // Takes the oldest waiting byte. Only asked when serial_received answered
  // more than 0.
  virtual DosResult<uint8_t> serial_read_byte(uint16_t port_handle) = 0;
  // Sends one byte, waiting for room at most the CS time-out (1 s when that
  // is 0); refuses with TIMEOUT when none comes.
  virtual DosStatus serial_send_byte(uint16_t port_handle, uint8_t byte) = 0;
  // Lets the port go. The line stays programmed as it was opened, as a
  // port left by a DOS program does; received bytes not read are dropped.
  virtual DosStatus serial_close(uint16_t port_handle) = 0;
};

}  // namespace tandifex
