#include "platform/serial_ports.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <thread>

namespace tandifex {
namespace {

// How often a wait for a modem line looks again.
constexpr auto MODEM_POLL_INTERVAL = std::chrono::milliseconds(10);
// How long a wait for bytes sleeps at most before it looks at the modem
// lines again, when one of them is watched.
constexpr unsigned MODEM_WATCH_INTERVAL_MS = 50;
// A send waits for room at most the CS time-out, and this long when it is 0.
constexpr unsigned DEFAULT_SEND_WAIT_MS = 1000;

DosFault line_failure() {
  return DosFault::refused(serial_fault::LINE_FAILURE);
}

}  // namespace

uint16_t SerialPorts::wait_for_modem_lines(SerialLine& line, const SerialSettings& settings) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const ModemLines lines = line.modem_lines();
    if (lines.answer == ModemLines::Answer::None) return 0;
    if (lines.answer == ModemLines::Answer::Failed) return serial_fault::LINE_FAILURE;
    struct Wait {
      bool up;
      uint16_t timeout;
    };
    const Wait waits[] = {{lines.cts, settings.cts_timeout},
                          {lines.dsr, settings.dsr_timeout},
                          {lines.dcd, settings.dcd_timeout}};
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    bool all_up = true;
    for (const Wait& wait : waits) {
      if (wait.timeout == 0 || wait.up) continue;
      all_up = false;
      const auto limit = std::min(wait.timeout, settings.open_timeout);
      if (waited.count() >= limit) return serial_fault::TIMEOUT;
    }
    if (all_up) return 0;
    std::this_thread::sleep_for(MODEM_POLL_INTERVAL);
  }
}

SerialPorts::Port* SerialPorts::port_of(uint16_t handle) {
  if (handle != 1 && handle != 2) return nullptr;
  Port& port = ports_[handle - 1u];
  return port.line ? &port : nullptr;
}

DosResult<uint16_t> SerialPorts::open(uint8_t number, const SerialSettings& settings,
                                      std::byte* buffers) {
  if ((number != 1 && number != 2) || buffers == nullptr || ports_[number - 1u].line) {
    return line_failure();
  }
  std::unique_ptr<SerialLine> line = make_line_();
  const DosStatus opened = line->open(number, settings);
  if (!opened.ok()) return opened.fault();
  if (const uint16_t failure = wait_for_modem_lines(*line, settings); failure != 0) {
    (void)line->close();
    return DosFault::refused(failure);
  }
  Port& port = ports_[number - 1u];
  port.line = std::move(line);
  port.settings = settings;
  port.receive = ReceiveRing(buffers, settings.receive_buffer);
  return uint16_t{number};
}

DosResult<uint16_t> SerialPorts::received(uint16_t handle) {
  Port* port = port_of(handle);
  if (port == nullptr) return line_failure();
  // Fills the free part of the ring, at most up to its wrap per read.
  while (!port->receive.full()) {
    const DosResult<std::size_t> got =
        port->line->receive(port->receive.free_space(), port->receive.free_run());
    if (!got.ok()) return got.fault();
    if (got.value() == 0) break;
    port->receive.filled(got.value());
  }
  return static_cast<uint16_t>(port->receive.count());
}

DosResult<uint16_t> SerialPorts::wait(uint16_t handle) {
  Port* port = port_of(handle);
  if (port == nullptr) return line_failure();
  const SerialSettings& settings = port->settings;
  // While a line with a time-out is down, since when; a line that comes up
  // again starts its time-out afresh when it next drops.
  struct Watch {
    uint16_t timeout;
    std::optional<std::chrono::steady_clock::time_point> down_since;
  };
  Watch dsr{settings.dsr_timeout, std::nullopt};
  Watch dcd{settings.dcd_timeout, std::nullopt};
  for (;;) {
    const DosResult<uint16_t> waiting = received(handle);
    if (!waiting.ok() || waiting.value() > 0) return waiting;
    bool watching = false;
    if (dsr.timeout != 0 || dcd.timeout != 0) {
      const ModemLines lines = port->line->modem_lines();
      if (lines.answer == ModemLines::Answer::Failed) return line_failure();
      if (lines.answer == ModemLines::Answer::Known) {
        const auto now = std::chrono::steady_clock::now();
        const std::pair<Watch*, bool> watches[] = {{&dsr, lines.dsr}, {&dcd, lines.dcd}};
        for (const auto& [watch, up] : watches) {
          if (watch->timeout == 0) continue;
          watching = true;
          if (up) {
            watch->down_since.reset();
            continue;
          }
          if (!watch->down_since) watch->down_since = now;
          if (now - *watch->down_since >= std::chrono::milliseconds(watch->timeout)) {
            return DosFault::refused(serial_fault::TIMEOUT);
          }
        }
      }
    }
    const DosResult<std::size_t> got =
        port->line->wait_receive(port->receive.free_space(), port->receive.free_run(),
                                 watching ? MODEM_WATCH_INTERVAL_MS : SerialLine::NO_WAIT_LIMIT);
    if (!got.ok()) return got.fault();
    port->receive.filled(got.value());
  }
}

DosResult<uint8_t> SerialPorts::read_byte(uint16_t handle) {
  Port* port = port_of(handle);
  if (port == nullptr || port->receive.count() == 0) return line_failure();
  return port->receive.take();
}

DosStatus SerialPorts::send_byte(uint16_t handle, uint8_t byte) {
  Port* port = port_of(handle);
  if (port == nullptr) return line_failure();
  const unsigned wait_ms =
      port->settings.cts_timeout != 0 ? port->settings.cts_timeout : DEFAULT_SEND_WAIT_MS;
  return port->line->send(byte, wait_ms);
}

DosStatus SerialPorts::close(uint16_t handle) {
  Port* port = port_of(handle);
  if (port == nullptr) return line_failure();
  std::unique_ptr<SerialLine> line = std::move(port->line);
  *port = Port{};
  return line->close();
}

}  // namespace tandifex
