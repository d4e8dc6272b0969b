// The one table from DOS's answers to the run-time errors they raise. Every
// refusal, critical error and short count that the channel layer and the
// named devices meet is raised through raise_dos_answer(), which looks the
// answer up here:
//
// - CALLS says, for each call, whether the channel goes before the raise:
//   a channel whose closing failed is discarded (its handle closed, its
//   record released) first.
// - ANSWER_TABLE holds the rows, tried in order; the first that matches
//   gives the error, and says whether DOS's disk reset (0Dh) comes first.
//   Critical errors of any call but a memory block's go by the rows of the
//   hardware errors at its end.
//
// The extended error of a refusal (59h) is asked only under DOS 3 and later,
// and only by a row that looks at it; a critical error carries its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/frame.h"
#include "frame/messages.h"
#include "platform/platform.h"

namespace tandifex {

// The DOS call that answered, as the channel layer and the devices make it.
enum class AnsweredCall : uint8_t {
  OpenInput,      // 3Dh of a channel's file for Input
  OpenOutput,     // 3Dh of it for Output (2 is not an answer: the file is created)
  Create,         // 3Ch of a missing output file
  CloseCreated,   // 3Eh of that file, just created
  Reopen,         // 3Dh of it once more
  Transfer,       // 3Fh, or the 40h of a write-out a line step started
  Closing,        // the write-out or the 3Eh of close_channel
  ShortWriteOut,  // 40h took fewer bytes than asked, at a write-out or a close
  DeviceOpen,     // 3Dh of a printer's DOS device
  DeviceWrite,    // 40h of a printer or standard output, 3Eh of a printer
  Serial,         // the serial-port services
  MemoryBlock,    // 48h, 49h
  AnyCall,        // in a row: whatever the call (DOS's hardware errors)
};

// What the answer was.
enum class AnswerKind : uint8_t { Refused, Critical, ShortCount, AnyAnswer };

// Where the answer struck, and the DOS versions a row holds for.
enum class AnswerPlace : uint8_t { Either, Disk, CharacterDevice };
enum class AnswerDos : uint8_t { AnyDos, Before3, From3 };

namespace answer_match {
// A code or extended error that a row does not look at; an extended error
// of 20h or 21h (a sharing or lock violation).
inline constexpr uint16_t ANY = 0xFFFF;
inline constexpr uint16_t SHARING_OR_LOCK = 0xFFFE;
}  // namespace answer_match

struct AnswerRow {
  AnsweredCall call;
  AnswerKind kind;
  uint16_t code;
  uint16_t extended;
  AnswerPlace place;
  AnswerDos dos;
  uint16_t error;
  bool disk_reset_first = false;
};

struct CallRow {
  AnsweredCall call;
  bool discard_channel_first;
};

namespace answer_rows {
using enum AnsweredCall;
using enum AnswerKind;
using enum AnswerPlace;
using enum AnswerDos;
using namespace error;
using namespace failure;
using namespace critical_error;
using namespace answer_match;

// clang-format off
inline constexpr CallRow CALLS[] = {
    {OpenInput,     false}, {OpenOutput,  false}, {Create,        false}, {CloseCreated, false},
    {Reopen,        false}, {Transfer,    false}, {Closing,       true},  {ShortWriteOut, true},
    {DeviceOpen,    false}, {DeviceWrite, false}, {Serial,        false}, {MemoryBlock,  false},
};

// Refusals of 3Dh, 3Ch and 3Eh at an opening, of 3Fh and 40h on a channel,
// short counts, the devices' own answers; then DOS's hardware errors. The
// last column, where a row has it, is the disk reset that goes first.
inline constexpr AnswerRow ANSWER_TABLE[] = {
    // call          answer      code  extended         place            DOS      error
    {OpenInput,      Refused,    0x03, ANY,             Either,          AnyDos,  PATH_NOT_FOUND},
    {OpenInput,      Refused,    0x05, SHARING_OR_LOCK, Either,          From3,   PERMISSION_DENIED},
    {OpenInput,      Refused,    0x05, ANY,             Either,          AnyDos,  PATH_FILE_ACCESS_ERROR},
    {OpenInput,      Refused,    ANY,  ANY,             Either,          AnyDos,  FILE_NOT_FOUND},
    {OpenOutput,     Refused,    0x03, ANY,             Either,          AnyDos,  PATH_NOT_FOUND},
    {OpenOutput,     Refused,    0x05, SHARING_OR_LOCK, Either,          From3,   PERMISSION_DENIED},
    {OpenOutput,     Refused,    0x05, ANY,             Either,          AnyDos,  PATH_FILE_ACCESS_ERROR},
    {OpenOutput,     Refused,    ANY,  ANY,             Either,          AnyDos,  TOO_MANY_FILES},
    // A directory that cannot take the entry: 5 under DOS 2, extended 52h later.
    {Create,         Refused,    0x05, ANY,             Either,          Before3, TOO_MANY_FILES},
    {Create,         Refused,    0x05, 0x52,            Either,          From3,   TOO_MANY_FILES},
    {Create,         Refused,    0x05, ANY,             Either,          AnyDos,  PATH_FILE_ACCESS_ERROR},
    {Create,         Refused,    0x02, ANY,             Either,          AnyDos,  FILE_NOT_FOUND},
    {Create,         Refused,    ANY,  ANY,             Either,          AnyDos,  TOO_MANY_FILES},
    {CloseCreated,   Refused,    ANY,  ANY,             Either,          AnyDos,  TOO_MANY_FILES},
    {Reopen,         Refused,    0x05, SHARING_OR_LOCK, Either,          From3,   PERMISSION_DENIED},
    {Reopen,         Refused,    0x05, ANY,             Either,          AnyDos,  PATH_FILE_ACCESS_ERROR},
    {Reopen,         Refused,    0x02, ANY,             Either,          AnyDos,  FILE_NOT_FOUND},
    {Reopen,         Refused,    ANY,  ANY,             Either,          AnyDos,  TOO_MANY_FILES},
    // Reads, write-outs and closes of a channel, by the handle they struck.
    {Transfer,       Refused,    ANY,  ANY,             CharacterDevice, AnyDos,  DEVICE_IO_ERROR},
    {Transfer,       Refused,    ANY,  SHARING_OR_LOCK, Disk,            From3,   PERMISSION_DENIED},
    {Transfer,       Refused,    ANY,  ANY,             Disk,            AnyDos,  PATH_FILE_ACCESS_ERROR},
    {Closing,        Refused,    ANY,  ANY,             CharacterDevice, AnyDos,  DEVICE_IO_ERROR},
    {Closing,        Refused,    ANY,  SHARING_OR_LOCK, Disk,            From3,   PERMISSION_DENIED},
    {Closing,        Refused,    ANY,  ANY,             Disk,            AnyDos,  PATH_FILE_ACCESS_ERROR},
    {ShortWriteOut,  ShortCount, ANY,  ANY,             CharacterDevice, AnyDos,  DEVICE_IO_ERROR},
    {ShortWriteOut,  ShortCount, ANY,  ANY,             Disk,            AnyDos,  DISK_FULL},
    // The named devices.
    {DeviceOpen,     Refused,    ANY,  ANY,             Either,          AnyDos,  DEVICE_UNAVAILABLE},
    {DeviceWrite,    Refused,    ANY,  ANY,             Either,          AnyDos,  DEVICE_IO_ERROR},
    {DeviceWrite,    ShortCount, ANY,  ANY,             Either,          AnyDos,  DEVICE_IO_ERROR},
    {Serial,         Refused,    serial_fault::TIMEOUT, ANY, Either,     AnyDos,  DEVICE_TIMEOUT},
    {Serial,         Refused,    serial_fault::STOPPED, ANY, Either,     AnyDos,  DEVICE_TIMEOUT},
    {Serial,         Refused,    serial_fault::OVERRUN, ANY, Either,     AnyDos,  COMMUNICATION_BUFFER_OVERFLOW},
    {Serial,         Refused,    ANY,  ANY,             Either,          AnyDos,  DEVICE_IO_ERROR},
    // A block refused for want of memory is the program's "Out of memory";
    // a damaged chain and any other answer are failures of their own.
    {MemoryBlock,    AnyAnswer,  0x08, ANY,             Either,          AnyDos,  OUT_OF_MEMORY},
    {MemoryBlock,    AnyAnswer,  0x07, ANY,             Either,          AnyDos,  DOS_MEMORY_ARENA_ERROR},
    {MemoryBlock,    AnyAnswer,  ANY,  ANY,             Either,          AnyDos,  FAR_HEAP_CORRUPT},
    // DOS's hardware errors (INT 24h) of every call but a memory block's,
    // where DOS reports the error to have struck.
    {AnyCall,        Critical,   ANY,  SHARING_OR_LOCK, Either,          From3,   PERMISSION_DENIED},
    {AnyCall,        Critical,   WRITE_PROTECTED, ANY,  Either,          AnyDos,  PERMISSION_DENIED, true},
    {AnyCall,        Critical,   UNKNOWN_UNIT,    ANY,  Either,          AnyDos,  DEVICE_UNAVAILABLE},
    {AnyCall,        Critical,   critical_error::OUT_OF_PAPER, ANY, Either, AnyDos, error::OUT_OF_PAPER},
    {AnyCall,        Critical,   WRITE_FAULT,     ANY,  Either,          AnyDos,  DEVICE_FAULT},
    {AnyCall,        Critical,   NOT_READY,       ANY,  CharacterDevice, AnyDos,  DEVICE_TIMEOUT},
    {AnyCall,        Critical,   NOT_READY,       ANY,  Disk,            AnyDos,  DISK_NOT_READY},
    {AnyCall,        Critical,   UNKNOWN_MEDIA,   ANY,  Disk,            AnyDos,  DISK_MEDIA_ERROR},
    {AnyCall,        Critical,   ANY,  ANY,             Either,          AnyDos,  DEVICE_IO_ERROR},
};
// clang-format on

}  // namespace answer_rows

using answer_rows::ANSWER_TABLE;
using answer_rows::CALLS;

// The error an answer raises, and what is done before the raise.
struct AnswerVerdict {
  uint16_t error = error::DEVICE_IO_ERROR;
  bool discard_channel_first = false;
  bool disk_reset_first = false;
};

// An answer to look up: the call, the fault (for a short count, none) and
// whether the handle it struck is a character device (a critical error says
// so itself).
struct DosAnswer {
  AnsweredCall call;
  AnswerKind kind;
  DosFault fault{};
  bool character_device = false;

  static DosAnswer of(AnsweredCall call, const DosFault& fault, bool character_device = false) {
    return {call,
            fault.kind == DosFault::Kind::Critical ? AnswerKind::Critical : AnswerKind::Refused,
            fault, character_device};
  }
  static DosAnswer short_count(AnsweredCall call, bool character_device) {
    return {call, AnswerKind::ShortCount, DosFault{}, character_device};
  }
};

// Looks `answer` up under DOS `dos_major`; `ask_extended` is called (at most
// once) when a row needs the extended error of a refusal.
constexpr bool discards_channel_first(AnsweredCall call) {
  for (const CallRow& row : CALLS) {
    if (row.call == call) return row.discard_channel_first;
  }
  return false;
}

// Looks `answer` up under DOS `dos_major`; `ask_extended` is called (at most
// once) when a row needs the extended error of a refusal.
template <typename AskExtended>
AnswerVerdict verdict_for(const DosAnswer& answer, uint8_t dos_major, AskExtended&& ask_extended) {
  AnswerVerdict verdict;
  verdict.discard_channel_first = discards_channel_first(answer.call);
  const bool critical = answer.kind == AnswerKind::Critical;
  const bool on_device = critical ? answer.fault.on_character_device : answer.character_device;
  bool asked = false;
  uint16_t extended = 0;
  auto extended_matches = [&](uint16_t wanted) {
    if (wanted == answer_match::ANY) return true;
    if (critical) {
      extended = answer.fault.extended;
    } else if (!asked) {
      extended = ask_extended();
      asked = true;
    }
    if (wanted == answer_match::SHARING_OR_LOCK) {
      return extended == dos_error::SHARING_VIOLATION || extended == dos_error::LOCK_VIOLATION;
    }
    return extended == wanted;
  };
  for (const AnswerRow& row : ANSWER_TABLE) {
    if (row.call != AnsweredCall::AnyCall && row.call != answer.call) continue;
    if (row.kind != AnswerKind::AnyAnswer && row.kind != answer.kind) continue;
    if (row.code != answer_match::ANY && row.code != answer.fault.code) continue;
    if (row.place == AnswerPlace::Disk && on_device) continue;
    if (row.place == AnswerPlace::CharacterDevice && !on_device) continue;
    if (row.dos == AnswerDos::Before3 && dos_major >= 3) continue;
    if (row.dos == AnswerDos::From3 && dos_major < 3) continue;
    if (!extended_matches(row.extended)) continue;
    verdict.error = row.error;
    verdict.disk_reset_first = row.disk_reset_first;
    return verdict;
  }
  return verdict;
}

// The one way in: raises the error of `answer`, discarding the channel with
// `discard` first where the call says so, and resetting the disk where the
// row says so.
template <typename Discard>
[[noreturn]] void raise_dos_answer(Platform& platform, Frame& frame, const DosAnswer& answer,
                                   Discard&& discard) {
  // The channel goes before 59h is asked: the extended error is then the
  // one DOS has after the discard's own close.
  if (discards_channel_first(answer.call)) discard();
  const AnswerVerdict verdict = verdict_for(answer, frame.dos_version().major,
                                            [&platform] { return platform.extended_error(); });
  if (verdict.disk_reset_first) platform.disk_reset();
  frame.raise_error(verdict.error);
}

[[noreturn]] inline void raise_dos_answer(Platform& platform, Frame& frame,
                                          const DosAnswer& answer) {
  raise_dos_answer(platform, frame, answer, [] {});
}

}  // namespace tandifex
