#include "platform/windows/windows_serial.h"

#include <algorithm>
#include <atomic>

namespace tandifex {
namespace {

constexpr uint16_t COM1_ADDRESS = 0x03F8;
constexpr uint16_t COM2_ADDRESS = 0x02F8;
// A write waits for room at most the CS time-out, and this long when it is 0.
constexpr DWORD DEFAULT_SEND_WAIT_MS = 1000;
// A read that waits for bytes returns after this long with none, so a wait
// looks at the console's stop request at least this often.
constexpr DWORD WAIT_SLICE_MS = 50;

// Set from the console's control thread, read by the waiting one.
std::atomic<bool> stop_requested{false};

HANDLE open_port(uint8_t port) {
  return ::CreateFileA(windows_com_device(port), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BYTE windows_parity(Parity parity) {
  switch (parity) {
    case Parity::None:
      return NOPARITY;
    case Parity::Odd:
      return ODDPARITY;
    case Parity::Even:
      return EVENPARITY;
    case Parity::Mark:
      return MARKPARITY;
    case Parity::Space:
      return SPACEPARITY;
  }
  return NOPARITY;
}

BYTE windows_stop_bits(StopBits stop_bits) {
  switch (stop_bits) {
    case StopBits::One:
      return ONESTOPBIT;
    case StopBits::OneAndAHalf:
      return ONE5STOPBITS;
    case StopBits::Two:
      return TWOSTOPBITS;
  }
  return ONESTOPBIT;
}

DosFault line_failure() {
  return DosFault::refused(serial_fault::LINE_FAILURE);
}

}  // namespace

const char* windows_com_device(uint8_t port) {
  switch (port) {
    case 1:
      return "\\\\.\\COM1";
    case 2:
      return "\\\\.\\COM2";
    case 3:
      return "\\\\.\\COM3";
    default:
      return "\\\\.\\COM4";
  }
}

uint16_t windows_serial_port_address(uint8_t port) {
  if (port != 1 && port != 2) return 0;
  const HANDLE handle = open_port(port);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  // Something that opens but has no line settings is no serial port.
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  const bool serial = ::GetCommState(handle, &dcb) != FALSE;
  ::CloseHandle(handle);
  if (!serial) return 0;
  return port == 1 ? COM1_ADDRESS : COM2_ADDRESS;
}

bool make_serial_dcb(const SerialSettings& settings, DCB& dcb) {
  if (settings.speed == 0) return false;
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = settings.speed;
  dcb.ByteSize = settings.data_bits;
  dcb.Parity = windows_parity(settings.parity);
  dcb.StopBits = windows_stop_bits(settings.stop_bits);
  dcb.fBinary = TRUE;
  dcb.fParity = settings.parity_check && settings.parity != Parity::None ? TRUE : FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = settings.rts_off ? RTS_CONTROL_DISABLE : RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  return true;
}

BOOL WINAPI windows_serial_stop_handler(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  stop_requested = true;
  return TRUE;
}

bool windows_serial_take_stop() { return stop_requested.exchange(false); }

namespace {

// COM1 or COM2 as \\.\COMn, programmed through a DCB; a write waits for room
// by the port's own time-out.
class WindowsSerialLine final : public SerialLine {
 public:
  ~WindowsSerialLine() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  DosStatus open(uint8_t port, const SerialSettings& settings) override {
    const HANDLE handle = open_port(port);
    if (handle == INVALID_HANDLE_VALUE) return line_failure();
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    // The driver's own queues get the buffer sizes asked for; what the line
    // has received so far stays queued (no PurgeComm).
    ::SetupComm(handle, settings.receive_buffer, settings.send_buffer);
    // A read answers at once with what is there, and with nothing waiting
    // as soon as a byte comes, or after a slice of a wait with none; a
    // write waits for room at most the CS time-out.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = WAIT_SLICE_MS;
    timeouts.WriteTotalTimeoutConstant =
        settings.cts_timeout != 0 ? settings.cts_timeout : DEFAULT_SEND_WAIT_MS;
    if (!::GetCommState(handle, &dcb) || !make_serial_dcb(settings, dcb) ||
        !::SetCommState(handle, &dcb) || !::SetCommTimeouts(handle, &timeouts)) {
      ::CloseHandle(handle);
      return line_failure();
    }
    handle_ = handle;
    return Done{};
  }

  // A driver without modem lines (a port that stands for a pipe or a
  // pseudo-terminal) answers no query and has nothing to wait for.
  ModemLines modem_lines() override {
    ModemLines lines;
    DWORD bits = 0;
    if (!::GetCommModemStatus(handle_, &bits)) return lines;
    lines.answer = ModemLines::Answer::Known;
    lines.cts = (bits & MS_CTS_ON) != 0;
    lines.dsr = (bits & MS_DSR_ON) != 0;
    lines.dcd = (bits & MS_RLSD_ON) != 0;
    return lines;
  }

  // As much as the driver holds (ClearCommError tells how much).
  DosResult<std::size_t> receive(std::byte* into, std::size_t room) override {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle_, &errors, &status)) return line_failure();
    const std::size_t wanted = std::min<std::size_t>(room, status.cbInQue);
    if (wanted == 0) return std::size_t{0};
    DWORD got = 0;
    if (!::ReadFile(handle_, into, static_cast<DWORD>(wanted), &got, nullptr)) {
      return line_failure();
    }
    return std::size_t{got};
  }

  // Waits a slice at a time for the first byte, then takes what else has
  // come with it; the console's Ctrl-C and Ctrl-Break are taken by the stop
  // handler for as long as the wait goes on.
  DosResult<std::size_t> wait_receive(std::byte* into, std::size_t room,
                                      unsigned wait_ms) override {
    // What already waits the caller has just taken; a byte that came since
    // ends the first read at once.
    if (room == 0) return std::size_t{0};
    (void)windows_serial_take_stop();
    const bool handling = ::SetConsoleCtrlHandler(windows_serial_stop_handler, TRUE) != FALSE;
    DosResult<std::size_t> got = std::size_t{0};
    const ULONGLONG began = ::GetTickCount64();
    for (;;) {
      // One byte at a time: wine ends a read with these time-outs only when
      // its slice is over or its buffer is full, so a larger read would keep
      // the first byte back for the rest of the slice.
      DWORD read = 0;
      if (!::ReadFile(handle_, into, 1, &read, nullptr)) {
        got = line_failure();
        break;
      }
      if (windows_serial_take_stop()) {
        // A byte read as the stop came is kept for nobody: the run ends.
        got = DosFault::refused(serial_fault::STOPPED);
        break;
      }
      if (read > 0) {
        const DosResult<std::size_t> rest = receive(into + 1, room - 1);
        if (rest.ok()) {
          got = std::size_t{1} + rest.value();
        } else {
          got = rest.fault();
        }
        break;
      }
      if (wait_ms != NO_WAIT_LIMIT && ::GetTickCount64() - began >= wait_ms) break;
    }
    if (handling) ::SetConsoleCtrlHandler(windows_serial_stop_handler, FALSE);
    return got;
  }

  DosStatus send(uint8_t byte, unsigned /*wait_ms: the port's time-out*/) override {
    DWORD written = 0;
    if (!::WriteFile(handle_, &byte, 1, &written, nullptr)) return line_failure();
    if (written != 1) return DosFault::refused(serial_fault::TIMEOUT);
    return Done{};
  }

  DosStatus close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) return line_failure();
    return Done{};
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<SerialLine> make_windows_serial_line() {
  return std::make_unique<WindowsSerialLine>();
}

}  // namespace tandifex
