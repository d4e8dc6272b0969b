// What every machine under the tool must answer alike, as plain data: each
// case is a set-up (files, directories, another process's holds, standard
// input), the calls made on the platform, and the answers DOS gives them.
// contract_runner runs a case on any machine; the table itself knows no
// test framework, no exceptions and no C library, so that the same cases
// can be taken to a host that has none of them.
//
// Names are laid out alike on every machine: a directory "x" holds the
// directory "work". A DOS name in a case is inside x ("WORK\\A.CFG"); a
// machine puts its own drive and directories in front of it. A path of the
// set-up is inside x too, in lower case with "/" ("work/a.cfg").
//
// A host that cannot give DOS's answer to a case says so in the case's
// `not_on` and `why`, here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tandifex::contract {

// The machines a case can be marked for.
namespace machine {
inline constexpr uint8_t SIMULATED = 0x01;
inline constexpr uint8_t POSIX = 0x02;
inline constexpr uint8_t WINDOWS = 0x04;
inline constexpr uint8_t DOS = 0x08;
}  // namespace machine

struct SetUp {
  enum class Kind : uint8_t { End, File, Directory, HeldForReading, HeldForWriting, StandardInput };
  Kind kind = Kind::End;
  const char* path = nullptr;
  const char* bytes = nullptr;  // File only
};

// What a call answers: a value, a refusal (with the extended error 59h then
// gives), or a critical error (with whether it struck a character device).
struct Answer {
  enum class Kind : uint8_t { Value, Refused, Critical };
  Kind kind = Kind::Value;
  uint16_t value = 0;  // Value: a count or a device information word
  uint16_t code = 0;
  uint16_t extended = 0;
  bool character_device = false;
};

// The extended error of a refusal that the case does not look at.
inline constexpr uint16_t ANY_EXTENDED = 0xFFFF;

enum class Call : uint8_t {
  End,
  Open,                  // 3Dh: `name` with access `number`, the handle kept in `slot`
  Create,                // 3Ch: `name`, the handle kept in `slot`
  Read,                  // 3Fh: up to `number` bytes from `slot`, which must be `text`
  Write,                 // 40h: `text` to `slot`; the answer's value is the count taken
  Close,                 // 3Eh
  DeviceInformation,     // 44h/00h of `slot`: the value under the mask `number`
  SetDeviceInformation,  // 44h/01h of `slot` with `number`
  CurrentDirectory,      // 47h of drive `number`; with `name` "?" a drive there is not
  SameFile,              // `slot` and slot `number` have one identity, and have one
  ReadAll,               // `name` opened, read 512 bytes at a time and closed: `text`
  Holds,                 // the machine's file at `name` (a set-up path) holds `text`;
                         // with `text` null there is no such file
};

// A slot that names a handle never handed out.
inline constexpr uint8_t NO_SUCH_HANDLE = 0xFF;
inline constexpr std::size_t SLOTS = 4;

// A name that starts with "?:" stands on a drive the machine does not have.
struct Step {
  Call call = Call::End;
  uint8_t slot = 0;
  const char* name = nullptr;
  uint16_t number = 0;
  const char* text = nullptr;
  Answer answer{};
};

inline constexpr std::size_t MAX_SET_UP = 6;
inline constexpr std::size_t MAX_STEPS = 32;

struct Case {
  const char* name;
  SetUp set_up[MAX_SET_UP];
  Step steps[MAX_STEPS];
  uint8_t not_on = 0;         // machine bits that cannot give DOS's answers
  const char* why = nullptr;  // the reason, for every machine in not_on
};

extern const Case CASES[];
extern const std::size_t CASE_COUNT;

}  // namespace tandifex::contract
