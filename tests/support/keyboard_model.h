// The simulated machine's keyboard: keys typed before the tool waits for one
// (which 0Ch with AL = 07h throws away) and keys that come during the wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandifex {

class KeyboardModel {
 public:
  void type_ahead(std::string_view keys) { type_ahead_.append(keys); }
  void keys_at_wait(std::string_view keys) { keys_at_wait_.append(keys); }

  // Throws away the keys typed ahead, then waits for the next key: 0 when
  // none comes.
  uint8_t flush_and_read() {
    keys_discarded_ += type_ahead_.size();
    type_ahead_.clear();
    ++key_waits_;
    if (keys_at_wait_position_ >= keys_at_wait_.size()) return 0;
    return static_cast<uint8_t>(keys_at_wait_[keys_at_wait_position_++]);
  }

  std::size_t key_waits() const { return key_waits_; }
  std::size_t keys_discarded() const { return keys_discarded_; }

 private:
  std::string type_ahead_;
  std::string keys_at_wait_;
  std::size_t keys_at_wait_position_ = 0;
  std::size_t key_waits_ = 0;
  std::size_t keys_discarded_ = 0;
};

}  // namespace tandifex
