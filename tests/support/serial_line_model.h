// One serial line of the simulated machine as the port's driver would meet
// it: bytes that reach the line wait there, opened or not, and go into the
// receive buffer as far as it has room whenever the tool looks; the modem
// lines are up unless a test lowers them. It records nothing of the calls
// and arms no fault; SimulatedMachine does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tandifex {

class SerialLineModel {
 public:
  void receives(std::string_view bytes) { line_.append(bytes); }
  void set_modem_lines(bool cts, bool dsr, bool dcd) {
    cts_ = cts;
    dsr_ = dsr;
    dcd_ = dcd;
  }
  // The settings the port was last asked to open with, even when it failed.
  const std::optional<SerialSettings>& settings() const { return settings_; }
  bool is_open() const { return open_; }
  const std::string& sent() const { return sent_; }

  // Opens the port: 0, or TIMEOUT when a line with a time-out never comes
  // up, whatever the time-out.
  uint16_t open(const SerialSettings& settings) {
    settings_ = settings;
    if ((settings.cts_timeout != 0 && !cts_) || (settings.dsr_timeout != 0 && !dsr_) ||
        (settings.dcd_timeout != 0 && !dcd_)) {
      return serial_fault::TIMEOUT;
    }
    open_ = true;
    received_.clear();
    return 0;
  }
  // Takes in what waits on the line as far as the buffer has room; how
  // many bytes the buffer holds.
  std::size_t received() {
    const std::size_t room = settings_->receive_buffer - received_.size();
    const std::size_t take = std::min(room, line_.size());
    received_.append(line_, 0, take);
    line_.erase(0, take);
    return received_.size();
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
  bool open_ = false;
  std::optional<SerialSettings> settings_;
  std::string line_;      // arrived, not yet in the receive buffer
  std::string received_;  // in the receive buffer
  std::string sent_;
  bool cts_ = true;
  bool dsr_ = true;
  bool dcd_ = true;
};

}  // namespace tandifex
