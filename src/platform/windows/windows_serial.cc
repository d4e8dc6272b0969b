#include "platform/windows/windows_serial.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tandifex {
namespace {

constexpr uint16_t COM1_ADDRESS = 0x03F8;
constexpr uint16_t COM2_ADDRESS = 0x02F8;
// How often a wait for a modem line looks again.
constexpr auto MODEM_POLL_INTERVAL = std::chrono::milliseconds(10);
constexpr DWORD DEFAULT_SEND_WAIT_MS = 1000;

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

// Waits until every line with a time-out is up: each at most its own
// time-out, all within the opening's.
uint16_t wait_for_modem_lines(HANDLE handle, const SerialSettings& settings) {
  struct Wait {
    DWORD line;
    uint16_t timeout;
  };
  const Wait waits[] = {{MS_CTS_ON, settings.cts_timeout},
                        {MS_DSR_ON, settings.dsr_timeout},
                        {MS_RLSD_ON, settings.dcd_timeout}};
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    DWORD lines = 0;
    // A driver without modem lines (a port that stands for a pipe or a
    // pseudo-terminal) has nothing to wait for.
    if (!::GetCommModemStatus(handle, &lines)) return 0;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    bool all_up = true;
    for (const Wait& wait : waits) {
      if (wait.timeout == 0 || (lines & wait.line) != 0) continue;
      all_up = false;
      const auto limit = std::min(wait.timeout, settings.open_timeout);
      if (waited.count() >= limit) return serial_fault::TIMEOUT;
    }
    if (all_up) return 0;
    std::this_thread::sleep_for(MODEM_POLL_INTERVAL);
  }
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

WindowsSerialPorts::~WindowsSerialPorts() {
  for (Port& port : ports_) {
    if (port.handle != INVALID_HANDLE_VALUE) ::CloseHandle(port.handle);
  }
}

WindowsSerialPorts::Port* WindowsSerialPorts::port_of(uint16_t handle) {
  if (handle != 1 && handle != 2) return nullptr;
  Port& port = ports_[handle - 1u];
  return port.handle != INVALID_HANDLE_VALUE ? &port : nullptr;
}

DosResult<uint16_t> WindowsSerialPorts::open(uint8_t number, const SerialSettings& settings,
                                             std::byte* buffers) {
  if ((number != 1 && number != 2) || buffers == nullptr ||
      ports_[number - 1u].handle != INVALID_HANDLE_VALUE) {
    return line_failure();
  }
  const HANDLE handle = open_port(number);
  if (handle == INVALID_HANDLE_VALUE) return line_failure();
  auto fail = [handle](uint16_t code) {
    ::CloseHandle(handle);
    return DosFault::refused(code);
  };
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  // The driver's own queues get the buffer sizes asked for; what the line
  // has received so far stays queued (no PurgeComm).
  ::SetupComm(handle, settings.receive_buffer, settings.send_buffer);
  if (!::GetCommState(handle, &dcb) || !make_serial_dcb(settings, dcb) ||
      !::SetCommState(handle, &dcb)) {
    return fail(serial_fault::LINE_FAILURE);
  }
  // Reads answer at once with what is there; a write waits for room at most
  // the CS time-out.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant =
      settings.cts_timeout != 0 ? settings.cts_timeout : DEFAULT_SEND_WAIT_MS;
  if (!::SetCommTimeouts(handle, &timeouts)) return fail(serial_fault::LINE_FAILURE);
  if (const uint16_t failure = wait_for_modem_lines(handle, settings); failure != 0) {
    return fail(failure);
  }
  Port& port = ports_[number - 1u];
  port.handle = handle;
  port.settings = settings;
  port.receive = ReceiveRing(buffers, settings.receive_buffer);
  return uint16_t{number};
}

DosResult<uint16_t> WindowsSerialPorts::received(uint16_t handle) {
  Port* port = port_of(handle);
  if (port == nullptr) return line_failure();
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(port->handle, &errors, &status)) return line_failure();
  std::size_t waiting = status.cbInQue;
  // Fills the free part of the ring from what the driver holds, at most up
  // to the ring's wrap per read.
  while (!port->receive.full() && waiting > 0) {
    const std::size_t room = std::min(port->receive.free_run(), waiting);
    DWORD got = 0;
    if (!::ReadFile(port->handle, port->receive.free_space(), static_cast<DWORD>(room), &got,
                    nullptr)) {
      return line_failure();
    }
    if (got == 0) break;
    port->receive.filled(got);
    waiting -= std::min<std::size_t>(waiting, got);
  }
  return static_cast<uint16_t>(port->receive.count());
}

DosResult<uint8_t> WindowsSerialPorts::read_byte(uint16_t handle) {
  Port* port = port_of(handle);
  if (port == nullptr || port->receive.count() == 0) return line_failure();
  return port->receive.take();
}

DosStatus WindowsSerialPorts::send_byte(uint16_t handle, uint8_t byte) {
  Port* port = port_of(handle);
  if (port == nullptr) return line_failure();
  DWORD written = 0;
  if (!::WriteFile(port->handle, &byte, 1, &written, nullptr)) return line_failure();
  if (written != 1) return DosFault::refused(serial_fault::TIMEOUT);
  return Done{};
}

DosStatus WindowsSerialPorts::close(uint16_t handle) {
  Port* port = port_of(handle);
  if (port == nullptr) return line_failure();
  const HANDLE port_handle = port->handle;
  *port = Port{};
  if (!::CloseHandle(port_handle)) return line_failure();
  return Done{};
}

}  // namespace tandifex
