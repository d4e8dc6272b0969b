// The serial ports every host but DOS keeps over its line driver: what a
// wait for received bytes asks of the driver, and how it watches the modem
// lines meanwhile. The driver here is scripted.
#include "platform/serial_ports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace tandifex {
namespace {

// One turn of the driver's wait: the modem lines then, and what the wait
// answers (bytes, nothing, or a refusal).
struct Turn {
  bool dsr = true;
  bool dcd = true;
  std::string bytes;
  uint16_t fault = 0;
};

struct Script {
  std::deque<Turn> turns;
  std::vector<unsigned> waits_asked;  // wait_ms of each wait_receive
  Turn now;
};
Script* script = nullptr;

class ScriptedLine final : public SerialLine {
 public:
  DosStatus open(uint8_t, const SerialSettings&) override { return Done{}; }
  ModemLines modem_lines() override {
    ModemLines lines;
    lines.answer = ModemLines::Answer::Known;
    lines.cts = true;
    lines.dsr = script->now.dsr;
    lines.dcd = script->now.dcd;
    return lines;
  }
  DosResult<std::size_t> receive(std::byte*, std::size_t) override { return std::size_t{0}; }
  DosResult<std::size_t> wait_receive(std::byte* into, std::size_t room,
                                      unsigned wait_ms) override {
    script->waits_asked.push_back(wait_ms);
    if (script->turns.empty()) return DosFault::refused(serial_fault::STOPPED);
    // A wait with a limit and nothing coming lasts that limit, as a
    // driver's does.
    if (wait_ms != NO_WAIT_LIMIT && script->turns.front().bytes.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    }
    script->now = script->turns.front();
    script->turns.pop_front();
    if (script->now.fault != 0) return DosFault::refused(script->now.fault);
    const std::size_t count = std::min(room, script->now.bytes.size());
    std::memcpy(into, script->now.bytes.data(), count);
    return count;
  }
  DosStatus send(uint8_t, unsigned) override { return Done{}; }
  DosStatus close() override { return Done{}; }
};

std::unique_ptr<SerialLine> make_scripted_line() { return std::make_unique<ScriptedLine>(); }

TEST(SerialPortsTest, AWaitSleepsUntilBytesComeWatchingOnlyTheLinesWithATimeOut) {
  struct Case {
    const char* label;
    uint16_t dsr_timeout;
    uint16_t dcd_timeout;
    std::vector<Turn> turns;
    std::optional<uint16_t> fault;  // nullopt: the bytes of the last turn come
    bool sleeps_unbounded;          // each driver wait without a limit
  };
  const Case cases[] = {
      {"nothing watched: the driver sleeps until bytes come", 0, 0,
       {{false, false, "", 0}, {false, false, "ab", 0}}, std::nullopt, true},
      {"DSR watched and up", 1000, 0, {{true, true, "", 0}, {true, true, "ab", 0}}, std::nullopt,
       false},
      {"the user stops the wait", 0, 0, {{true, true, "", serial_fault::STOPPED}},
       serial_fault::STOPPED, true},
      {"DSR down for its time-out", 1, 0, std::vector<Turn>(3, Turn{false, true, "", 0}),
       serial_fault::TIMEOUT, false},
      {"CD down for its time-out", 0, 1, std::vector<Turn>(3, Turn{true, false, "", 0}),
       serial_fault::TIMEOUT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Script s;
    s.turns.assign(c.turns.begin(), c.turns.end());
    script = &s;
    SerialSettings settings;
    settings.cts_timeout = 0;
    settings.dsr_timeout = c.dsr_timeout;
    settings.dcd_timeout = c.dcd_timeout;
    std::vector<std::byte> block(1024);
    SerialPorts ports(make_scripted_line);
    // The opening waits for no line: they are all up then.
    const DosResult<uint16_t> port = ports.open(1, settings, block.data());
    ASSERT_TRUE(port.ok());
    const DosResult<uint16_t> waited = ports.wait(port.value());
    if (c.fault) {
      ASSERT_FALSE(waited.ok());
      EXPECT_EQ(waited.fault(), DosFault::refused(*c.fault));
    } else {
      ASSERT_TRUE(waited.ok());
      EXPECT_EQ(waited.value(), 2);
      EXPECT_EQ(ports.read_byte(port.value()).value(), 'a');
    }
    ASSERT_FALSE(s.waits_asked.empty());
    for (const unsigned asked : s.waits_asked) {
      EXPECT_EQ(asked == SerialLine::NO_WAIT_LIMIT, c.sleeps_unbounded);
      if (!c.sleeps_unbounded) {
        EXPECT_GT(asked, 0u);
      }
    }
    script = nullptr;
  }
}

}  // namespace
}  // namespace tandifex
