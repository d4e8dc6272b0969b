// One serial line of the simulated machine as the port's driver would meet
// it. The line has a clock of its own: one tick passes at every look into
// the receive buffer (serial_received) and at every turn of a wait, and a
// tick stands for a millisecond where a modem line's time-out counts. Bytes
// arrive at the tick a test gives (at once, by default), wait on the line,
// opened or not, and go into the receive buffer as far as it has room
// whenever the tool looks. The modem lines are up unless a test lowers
// them, at once or from a given tick; a test can also have the user stop a
// wait from a given tick. It records nothing of the calls and arms no
// fault; SimulatedMachine does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tandifex {

class SerialLineModel {
 public:
  void receives(std::string_view bytes) { receives_at(tick_, bytes); }
  // `bytes` reach the line at `tick` (a tick already past: at once).
  void receives_at(uint64_t tick, std::string_view bytes) {
    arrivals_[std::max(tick, tick_)].append(bytes);
  }
  void set_modem_lines(bool cts, bool dsr, bool dcd) { set_modem_lines_at(tick_, cts, dsr, dcd); }
  void set_modem_lines_at(uint64_t tick, bool cts, bool dsr, bool dcd) {
    modem_changes_[std::max(tick, tick_)] = Lines{cts, dsr, dcd};
    settle();
  }
  // From `tick` on, the next wait (or the one going on) is stopped by the
  // user, once.
  void user_stops_at(uint64_t tick) { stop_at_ = tick; }
  uint64_t tick() const { return tick_; }
  // How many waits the tool began, and whether one found nothing that could
  // ever end it: no byte to come, no stop, no modem line to time out.
  std::size_t waits() const { return waits_; }
  bool waited_for_ever() const { return waited_for_ever_; }

  // The settings the port was last asked to open with, even when it failed.
  const std::optional<SerialSettings>& settings() const { return settings_; }
  bool is_open() const { return open_; }
  const std::string& sent() const { return sent_; }

  // Opens the port: 0, or TIMEOUT when a line with a time-out never comes
  // up, whatever the time-out.
  uint16_t open(const SerialSettings& settings) {
    settings_ = settings;
    settle();
    if ((settings.cts_timeout != 0 && !lines_.cts) || (settings.dsr_timeout != 0 && !lines_.dsr) ||
        (settings.dcd_timeout != 0 && !lines_.dcd)) {
      return serial_fault::TIMEOUT;
    }
    open_ = true;
    received_.clear();
    return 0;
  }
  // One poll: a tick passes and what has arrived goes into the buffer as far
  // as it has room; how many bytes the buffer holds.
  std::size_t received() {
    ++tick_;
    settle();
    const std::size_t room = settings_->receive_buffer - received_.size();
    const std::size_t take = std::min(room, line_.size());
    received_.append(line_, 0, take);
    line_.erase(0, take);
    return received_.size();
  }

  // A wait for a byte, a poll at a time: the bytes then waiting, or STOPPED
  // or TIMEOUT as the serial_wait service refuses. A wait that nothing
  // could end is recorded and answers STOPPED, so a test that meets it
  // fails instead of hanging.
  struct Waited {
    uint16_t fault = 0;
    std::size_t count = 0;
  };
  Waited wait() {
    ++waits_;
    uint64_t dsr_down = NOT_DOWN, dcd_down = NOT_DOWN;
    for (;;) {
      const std::size_t count = received();
      if (count > 0) return {0, count};
      if (stop_at_ && tick_ >= *stop_at_) {
        stop_at_.reset();
        return {serial_fault::STOPPED, 0};
      }
      if (timed_out(settings_->dsr_timeout, lines_.dsr, dsr_down) ||
          timed_out(settings_->dcd_timeout, lines_.dcd, dcd_down)) {
        return {serial_fault::TIMEOUT, 0};
      }
      const bool line_can_time_out = (settings_->dsr_timeout != 0 && !lines_.dsr) ||
                                     (settings_->dcd_timeout != 0 && !lines_.dcd);
      if (line_.empty() && arrivals_.empty() && !stop_at_ && modem_changes_.empty() &&
          !line_can_time_out) {
        waited_for_ever_ = true;
        return {serial_fault::STOPPED, 0};
      }
    }
  }

  bool has_byte() const { return !received_.empty(); }
  uint8_t take_byte() {
    const auto byte = static_cast<uint8_t>(received_.front());
    received_.erase(0, 1);
    return byte;
  }
  void send(uint8_t byte) { sent_.push_back(static_cast<char>(byte)); }
  void close() {
    open_ = false;
    received_.clear();
  }

 private:
  struct Lines {
    bool cts = true;
    bool dsr = true;
    bool dcd = true;
  };

  // Takes in what has come by now: arrivals onto the line, modem changes.
  void settle() {
    while (!arrivals_.empty() && arrivals_.begin()->first <= tick_) {
      line_ += arrivals_.begin()->second;
      arrivals_.erase(arrivals_.begin());
    }
    while (!modem_changes_.empty() && modem_changes_.begin()->first <= tick_) {
      lines_ = modem_changes_.begin()->second;
      modem_changes_.erase(modem_changes_.begin());
    }
  }

  // Whether a watched line (time-out not 0) has been down `timeout` ticks of
  // this wait; `down` holds the tick it was first seen down.
  static constexpr uint64_t NOT_DOWN = ~uint64_t{0};
  bool timed_out(uint16_t timeout, bool up, uint64_t& down) const {
    if (timeout == 0 || up) {
      down = NOT_DOWN;
      return false;
    }
    if (down == NOT_DOWN) down = tick_;
    return tick_ - down >= timeout;
  }

  bool open_ = false;
  std::optional<SerialSettings> settings_;
  uint64_t tick_ = 0;
  std::map<uint64_t, std::string> arrivals_;  // by tick, not yet on the line
  std::map<uint64_t, Lines> modem_changes_;
  std::optional<uint64_t> stop_at_;
  std::size_t waits_ = 0;
  bool waited_for_ever_ = false;
  std::string line_;      // arrived, not yet in the receive buffer
  std::string received_;  // in the receive buffer
  std::string sent_;
  Lines lines_;
};

}  // namespace tandifex
