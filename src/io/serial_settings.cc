#include "io/serial_settings.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "frame/messages.h"
#include "platform/ascii.h"

namespace tandifex {

namespace {

constexpr std::array<uint16_t, 11> SPEEDS = {75,   110,  150,  300,  600,  1200,
                                             1800, 2400, 4800, 9600, 19200};
constexpr uint32_t LARGEST_NUMBER = 65535;
constexpr uint16_t BARE_OPEN_TIMEOUT = 10000;
constexpr uint16_t DEFAULT_BUFFER = 512;

// A field as the parser sees it: blanks and tabs gone, letters in capitals.
std::string clean_field(std::string_view field) {
  std::string cleaned;
  for (char c : field) {
    if (c == ' ' || c == '\t') continue;
    cleaned.push_back(ascii_upper(c));
  }
  return cleaned;
}

// Digits only, at most 65535.
std::optional<uint16_t> number_of(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > LARGEST_NUMBER) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

struct Options {
  bool cts_given = false;
  bool open_given = false;
  bool mode_given = false;
};

// One option field into `settings`; false when it is wrong.
bool apply_option(const std::string& field, SerialSettings& settings, Options& seen) {
  const std::string_view name = std::string_view(field).substr(0, std::min<std::size_t>(2, field.size()));
  const std::string_view rest = std::string_view(field).substr(name.size());
  if (field == "BIN" || field == "ASC") {
    if (seen.mode_given) return false;
    seen.mode_given = true;
    settings.binary = field == "BIN";
    return true;
  }
  if (field == "RS") {
    settings.rts_off = true;
    if (!seen.cts_given) settings.cts_timeout = 0;
    return true;
  }
  if (field == "LF") {
    settings.line_feed = true;
    return true;
  }
  if (field == "PE") {
    settings.parity_check = true;
    return true;
  }

  struct Timed {
    std::string_view name;
    uint16_t SerialSettings::*value;
    uint16_t bare;
  };
  static constexpr std::array<Timed, 6> NUMBERED = {{
      {"CS", &SerialSettings::cts_timeout, 0},
      {"DS", &SerialSettings::dsr_timeout, 0},
      {"CD", &SerialSettings::dcd_timeout, 0},
      {"OP", &SerialSettings::open_timeout, BARE_OPEN_TIMEOUT},
      {"RB", &SerialSettings::receive_buffer, DEFAULT_BUFFER},
      {"TB", &SerialSettings::send_buffer, DEFAULT_BUFFER},
  }};
  for (const Timed& option : NUMBERED) {
    if (name != option.name) continue;
    uint16_t value = option.bare;
    if (!rest.empty()) {
      const std::optional<uint16_t> number = number_of(rest);
      if (!number) return false;
      value = *number;
    }
    const bool buffer = option.value == &SerialSettings::receive_buffer ||
                        option.value == &SerialSettings::send_buffer;
    if (buffer && value == 0) return false;
    settings.*option.value = value;
    if (option.value == &SerialSettings::cts_timeout) seen.cts_given = true;
    if (option.value == &SerialSettings::open_timeout) seen.open_given = true;
    return true;
  }
  return false;
}

}  // namespace

ParsedSerialSettings parse_serial_settings(std::string_view text) {
  ParsedSerialSettings parsed;
  SerialSettings& settings = parsed.settings;
  auto refuse = [&parsed] {
    parsed.error = error::BAD_FILE_NAME;
    return parsed;
  };

  std::optional<std::string> stop_field;
  Options seen;
  std::size_t index = 0;
  for (std::size_t start = 0; start <= text.size(); ++index) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string field = clean_field(text.substr(start, comma - start));
    start = comma + 1;
    if (field.empty()) continue;
    switch (index) {
      case 0: {
        const std::optional<uint16_t> speed = number_of(field);
        if (!speed || std::find(SPEEDS.begin(), SPEEDS.end(), *speed) == SPEEDS.end()) {
          return refuse();
        }
        settings.speed = *speed;
        break;
      }
      case 1:
        if (field == "N") {
          settings.parity = Parity::None;
        } else if (field == "O") {
          settings.parity = Parity::Odd;
        } else if (field == "E") {
          settings.parity = Parity::Even;
        } else if (field == "M") {
          settings.parity = Parity::Mark;
        } else if (field == "S") {
          settings.parity = Parity::Space;
        } else {
          return refuse();
        }
        break;
      case 2: {
        const std::optional<uint16_t> bits = number_of(field);
        if (!bits || *bits < 5 || *bits > 8) return refuse();
        settings.data_bits = static_cast<uint8_t>(*bits);
        break;
      }
      case 3:
        if (field != "1" && field != "1.5" && field != "2") return refuse();
        stop_field = field;
        break;
      default:
        if (!apply_option(field, settings, seen)) return refuse();
        break;
    }
  }

  // The stop bits' default depends on the speed and the data bits, which
  // only stand once every field is read.
  if (stop_field) {
    settings.stop_bits = *stop_field == "1"     ? StopBits::One
                         : *stop_field == "1.5" ? StopBits::OneAndAHalf
                                                : StopBits::Two;
  } else if (settings.speed <= 110) {
    settings.stop_bits = settings.data_bits == 5 ? StopBits::OneAndAHalf : StopBits::Two;
  }
  if (settings.data_bits == 8 && settings.parity != Parity::None) return refuse();
  if (!seen.open_given) {
    const uint32_t longest = std::max(settings.dcd_timeout, settings.dsr_timeout);
    settings.open_timeout = static_cast<uint16_t>(std::min<uint32_t>(longest * 10, LARGEST_NUMBER));
  }
  return parsed;
}

}  // namespace tandifex
