// The run-time error that each DOS answer must become, written out from the
// DOS answer and the call it answers rather than taken from the tool's own
// mapping (ANSWER_TABLE in io/dos_answers.h, which raise_dos_answer looks
// every answer up in), so that a wrong mapping in the tool shows up as a
// mismatch.
// Shared by the fault sweep and the tests of the channel layer.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tandifex::expected {

// A DOS hardware error (critical error), or a sharing or lock violation
// reported with one. Those violations exist from DOS 3 on; DOS 2 knows no
// extended error.
inline uint8_t hardware_error(const DosFault& fault, bool dos3) {
  if (dos3 && (fault.extended == 0x20 || fault.extended == 0x21)) return 70;
  switch (fault.code) {
    case 0x00: return 70;
    case 0x01: return 68;
    case 0x09: return 27;
    case 0x0A: return 25;
    case 0x02: return fault.on_character_device ? 24 : 71;
    case 0x07: return fault.on_character_device ? 57 : 72;
    default: return 57;
  }
}

// "Access denied", by the extended error DOS gives with it.
inline uint8_t access_denied(uint16_t extended, bool dos3) {
  return dos3 && (extended == 0x20 || extended == 0x21) ? 70 : 75;
}

// The DOS calls of an opening through the file system.
enum class OpeningCall {
  OpenSource,  // open_file for reading
  OpenOutput,  // the first open_file for writing
  Create,      // create_file of a missing output file
  Reopen,      // the open_file after the new file's close
};

// The error of a refused or failed opening call; 0 where the opening goes
// on: a missing output file is created instead.
inline uint8_t opening_error(OpeningCall call, const DosFault& fault, uint16_t extended,
                             bool dos3) {
  if (fault.kind != DosFault::Kind::Refused) return hardware_error(fault, dos3);
  switch (call) {
    case OpeningCall::OpenSource:
      if (fault.code == 3) return 76;
      if (fault.code == 5) return access_denied(extended, dos3);
      return 53;
    case OpeningCall::OpenOutput:
      if (fault.code == 2) return 0;
      if (fault.code == 3) return 76;
      if (fault.code == 5) return access_denied(extended, dos3);
      return 67;
    case OpeningCall::Create:
      if (fault.code == 5) return !dos3 || extended == 0x52 ? 67 : 75;
      if (fault.code == 2) return 53;
      return 67;
    case OpeningCall::Reopen:
      if (fault.code == 5) return access_denied(extended, dos3);
      if (fault.code == 2) return 53;
      return 67;
  }
  return 255;
}

// The error of a refused or failed read, write or close of a channel.
inline uint8_t transfer_error(const DosFault& fault, uint16_t extended, bool character_device,
                              bool dos3) {
  if (fault.kind != DosFault::Kind::Refused) return hardware_error(fault, dos3);
  return character_device ? 57 : access_denied(extended, dos3);
}

}  // namespace tandifex::expected
