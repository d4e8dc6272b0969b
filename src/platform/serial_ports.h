// The serial ports COM1 and COM2 as every host keeps them: a port over a
// small line driver of the host's own (SerialLine), the modem-line wait of
// the opening, and the receive buffer in the caller's DOS memory block,
// filled from what the driver holds as far as it has room, the way the
// port's interrupt handler would have filled it as bytes came in. Only
// wait() waits, for the driver's next bytes, watching the modem lines that
// have a time-out meanwhile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "platform/receive_ring.h"

namespace tandifex {

// What a driver tells of the modem lines.
struct ModemLines {
  enum class Answer : uint8_t { Known, None, Failed };
  // None: the driver has no modem lines (a pseudo-terminal, a pipe), which
  // counts as every line up. Failed: the driver would not say.
  Answer answer = Answer::None;
  bool cts = false;
  bool dsr = false;
  bool dcd = false;
};

// One serial line as a host's driver reaches it.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Opens COM `port` and programs its line as `settings` ask, with DTR up
  // and RTS up unless rts_off; the refusal when the line cannot be had.
  virtual DosStatus open(uint8_t port, const SerialSettings& settings) = 0;
  virtual ModemLines modem_lines() = 0;
  // Takes in at most `room` received bytes at `into` without waiting: how
  // many came, 0 when none waits.
  virtual DosResult<std::size_t> receive(std::byte* into, std::size_t room) = 0;
  // As receive, but waits for the first byte at most `wait_ms`
  // (NO_WAIT_LIMIT: for as long as it takes), blocking, not spinning: 0 when
  // that time passed with nothing. Refuses with STOPPED when the user stops
  // the wait (the host's interrupt key or signal).
  static constexpr unsigned NO_WAIT_LIMIT = ~0u;
  virtual DosResult<std::size_t> wait_receive(std::byte* into, std::size_t room,
                                              unsigned wait_ms) = 0;
  // Sends one byte, waiting for room at most `wait_ms`.
  virtual DosStatus send(uint8_t byte, unsigned wait_ms) = 0;
  virtual DosStatus close() = 0;
};

class SerialPorts {
 public:
  using MakeLine = std::unique_ptr<SerialLine> (*)();
  explicit SerialPorts(MakeLine make_line) : make_line_(make_line) {}
  SerialPorts(const SerialPorts&) = delete;
  SerialPorts& operator=(const SerialPorts&) = delete;

  // The Platform serial services; `buffers` is the memory of the caller's
  // block, at least receive_buffer + send_buffer bytes.
  DosResult<uint16_t> open(uint8_t port, const SerialSettings& settings, std::byte* buffers);
  DosResult<uint16_t> received(uint16_t handle);
  DosResult<uint16_t> wait(uint16_t handle);
  DosResult<uint8_t> read_byte(uint16_t handle);
  DosStatus send_byte(uint16_t handle, uint8_t byte);
  DosStatus close(uint16_t handle);

 private:
  struct Port {
    std::unique_ptr<SerialLine> line;
    SerialSettings settings;
    // The receive buffer: a ring of settings.receive_buffer bytes.
    ReceiveRing receive;
  };
  Port* port_of(uint16_t handle);
  // Waits until every line with a time-out is up: each at most its own
  // time-out, all within the opening's. 0, or the serial_fault code.
  static uint16_t wait_for_modem_lines(SerialLine& line, const SerialSettings& settings);

  MakeLine make_line_;
  std::array<Port, 2> ports_{};
};

}  // namespace tandifex
