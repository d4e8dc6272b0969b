// The settings text of a serial port over arbitrary bytes: parsing never
// crashes, refuses only with 64, and what it accepts keeps the rules: a
// speed from the list, 5 to 8 data bits, no parity with 8 data bits, buffers
// of at least one byte. Letters count as capitals and blanks and tabs are
// skipped, so neither the letter case nor the blanks change the answer.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_rules.h"
#include "io/serial_settings.h"
#include "platform/ascii.h"

namespace {

using tandifex::fuzz::require;

constexpr std::array<uint16_t, 11> SPEEDS = {75, 110, 150, 300, 600, 1200,
                                             1800, 2400, 4800, 9600, 19200};

bool same(const tandifex::ParsedSerialSettings& a, const tandifex::ParsedSerialSettings& b) {
  return a.error == b.error && (a.error != 0 || a.settings == b.settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const tandifex::ParsedSerialSettings parsed = tandifex::parse_serial_settings(text);
  require(parsed.error == 0 || parsed.error == 64, "refused with 64 only");

  std::string lower = text;
  std::string upper = text;
  std::string unblanked;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') lower[i] = static_cast<char>(c + 0x20);
    upper[i] = tandifex::ascii_upper(c);
    if (c != ' ' && c != '\t') unblanked.push_back(c);
  }
  require(same(parsed, tandifex::parse_serial_settings(lower)), "small letters read as capitals");
  require(same(parsed, tandifex::parse_serial_settings(upper)), "capitals read as capitals");
  require(same(parsed, tandifex::parse_serial_settings(unblanked)), "blanks and tabs are skipped");
  if (parsed.error != 0) return 0;

  const tandifex::SerialSettings& s = parsed.settings;
  require(std::find(SPEEDS.begin(), SPEEDS.end(), s.speed) != SPEEDS.end(), "a speed of the list");
  require(s.data_bits >= 5 && s.data_bits <= 8, "5 to 8 data bits");
  require(s.parity <= tandifex::Parity::Space, "a parity of the list");
  require(s.stop_bits <= tandifex::StopBits::Two, "1, 1.5 or 2 stop bits");
  require(s.data_bits != 8 || s.parity == tandifex::Parity::None, "8 data bits only without parity");
  require(s.receive_buffer > 0 && s.send_buffer > 0, "buffers of at least one byte");
  return 0;
}
