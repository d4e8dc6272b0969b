#include "io/serial_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tandifex {

// Names every field when a row fails.
void PrintTo(const SerialSettings& s, std::ostream* out) {
  *out << s.speed << "," << int(s.parity) << "," << int(s.data_bits) << "," << int(s.stop_bits)
       << " RS" << s.rts_off << " CS" << s.cts_timeout << " DS" << s.dsr_timeout << " CD"
       << s.dcd_timeout << " OP" << s.open_timeout << " RB" << s.receive_buffer << " TB"
       << s.send_buffer << " LF" << s.line_feed << " PE" << s.parity_check << " BIN" << s.binary;
}

namespace {

using Change = std::function<void(SerialSettings&)>;

struct Case {
  std::string text;
  Change change;  // from the defaults; nullptr: refused with 64
};

SerialSettings changed(const Change& change) {
  SerialSettings settings;
  change(settings);
  return settings;
}

TEST(SerialSettingsTest, EveryFieldItsDefaultsAndEveryRefusal) {
  const Change none = [](SerialSettings&) {};
  const Case cases[] = {
      // Defaults: 300, E, 7, 1, CS 1000, DS 1000, CD 0, OP 10000, RB/TB 512, BIN.
      {"", none},
      {",,,,", none},
      {"9600", [](SerialSettings& s) { s.speed = 9600; }},
      // Blanks and tabs anywhere are skipped, letters read as capitals.
      {" 1 2 0 0 ,\tn , 8 , 2 ",
       [](SerialSettings& s) { s.speed = 1200; s.parity = Parity::None; s.data_bits = 8; s.stop_bits = StopBits::Two; }},
      {"19200,o", [](SerialSettings& s) { s.speed = 19200; s.parity = Parity::Odd; }},
      {"300,m,6,1.5", [](SerialSettings& s) { s.parity = Parity::Mark; s.data_bits = 6; s.stop_bits = StopBits::OneAndAHalf; }},
      {"600,S,5", [](SerialSettings& s) { s.speed = 600; s.parity = Parity::Space; s.data_bits = 5; }},
      // At 110 or less the stop bits default to 1.5 with 5 data bits, else 2.
      {"75", [](SerialSettings& s) { s.speed = 75; s.stop_bits = StopBits::Two; }},
      {"110,,5", [](SerialSettings& s) { s.speed = 110; s.data_bits = 5; s.stop_bits = StopBits::OneAndAHalf; }},
      {"110,,5,1", [](SerialSettings& s) { s.speed = 110; s.data_bits = 5; }},
      {"150,,5", [](SerialSettings& s) { s.speed = 150; s.data_bits = 5; }},
      // RS clears CS unless a CS came first.
      {",,,,RS", [](SerialSettings& s) { s.rts_off = true; s.cts_timeout = 0; }},
      {",,,,CS500,RS", [](SerialSettings& s) { s.rts_off = true; s.cts_timeout = 500; }},
      {",,,,RS,CS 500", [](SerialSettings& s) { s.rts_off = true; s.cts_timeout = 500; }},
      // Bare CS, DS and CD are 0; without OP it follows CD and DS.
      {",,,,CS,DS,CD", [](SerialSettings& s) { s.cts_timeout = 0; s.dsr_timeout = 0; s.dcd_timeout = 0; s.open_timeout = 0; }},
      {",,,,cd2000", [](SerialSettings& s) { s.dcd_timeout = 2000; s.open_timeout = 20000; }},
      {",,,,DS7000", [](SerialSettings& s) { s.dsr_timeout = 7000; s.open_timeout = 65535; }},
      {",,,,DS50,OP", [](SerialSettings& s) { s.dsr_timeout = 50; }},
      {",,,,OP250,DS9", [](SerialSettings& s) { s.dsr_timeout = 9; s.open_timeout = 250; }},
      {",,,,CS1,CS2", [](SerialSettings& s) { s.cts_timeout = 2; }},
      {",,,,rb 2048,TB1", [](SerialSettings& s) { s.receive_buffer = 2048; s.send_buffer = 1; }},
      {",,,,RB,TB", none},
      {"300,E,7,1,,LF,,pe,asc", [](SerialSettings& s) { s.line_feed = true; s.parity_check = true; s.binary = false; }},
      {",,,,BIN", none},
      {",,,,CS65535", [](SerialSettings& s) { s.cts_timeout = 65535; }},
      // Refused with 64.
      {"301", nullptr},
      {"9600X", nullptr},
      {"-300", nullptr},
      {"65536", nullptr},
      {"4294967596", nullptr},  // 300 more than 2^32: no wrap-around
      {"300,X", nullptr},
      {"300,NE", nullptr},
      {"300,N,4", nullptr},
      {"300,N,9", nullptr},
      {"300,E,8", nullptr},  // parity with 8 data bits
      {"300,,8", nullptr},   // the default parity too
      {"300,N,7,3", nullptr},
      {"300,N,7,1.25", nullptr},
      {"1200,N,8,RS", nullptr},  // the fourth field is the stop bits
      {",,,,XX", nullptr},
      {",,,,RS1", nullptr},
      {",,,,LF2", nullptr},
      {",,,,CS1X", nullptr},
      {",,,,CS65536", nullptr},
      {",,,,RB0", nullptr},
      {",,,,TB0", nullptr},
      {",,,,BIN,BIN", nullptr},
      {",,,,ASC,ASC", nullptr},
      {",,,,ASC,RS,BIN", nullptr},
      {"300,N,8,1,9600", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    const ParsedSerialSettings parsed = parse_serial_settings(c.text);
    if (c.change == nullptr) {
      EXPECT_EQ(parsed.error, 64);
    } else {
      EXPECT_EQ(parsed.error, 0);
      EXPECT_EQ(parsed.settings, changed(c.change));
    }
  }
}

}  // namespace
}  // namespace tandifex
