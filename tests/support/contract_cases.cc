/*
 * Holds the shared table of calls and the answers DOS gives them, built from small constexpr
 * helpers that each fill one SetUp, Answer or Step. Steps run in order and lean on one another: an
 * open or create puts a handle in a slot, and later reads, writes and closes name that slot.
 * Unfilled entries keep their End kind, which is where a run stops. A Step's `number` means
 * something else from call to call, so the cases go through the helpers instead of filling fields
 * by hand.
 */
#include "support/contract_cases.h"

namespace tandifex::contract {
namespace {

// DOS's codes as the cases need them, written out here so that the table
// stands by itself.
constexpr uint16_t FILE_NOT_FOUND = 0x02;
constexpr uint16_t PATH_NOT_FOUND = 0x03;
constexpr uint16_t ACCESS_DENIED = 0x05;
constexpr uint16_t INVALID_HANDLE = 0x06;
// The same number as GENERAL_FAILURE, but used for an open's refusal; the Answer's kind keeps the
// two apart.
constexpr uint16_t INVALID_ACCESS_CODE = 0x0C;
constexpr uint16_t INVALID_DATA = 0x0D;
constexpr uint16_t INVALID_DRIVE = 0x0F;
// Used below only as an extended error: an open is refused with ACCESS_DENIED, and 59h then tells
// the closer cause.
constexpr uint16_t SHARING_VIOLATION = 0x20;
constexpr uint16_t GENERAL_FAILURE = 0x0C;  // the critical error
constexpr uint8_t READ_ONLY = 0;
constexpr uint8_t WRITE_ONLY = 1;
constexpr uint8_t READ_WRITE = 2;
constexpr uint16_t CHARACTER_DEVICE = 0x0080;
// Together with CHARACTER_DEVICE this makes 0084h, which is what is left of 8084h under
// DEVICE_BITS.
constexpr uint16_t NUL_DEVICE = 0x0004;
// 44h/00h's DL; DOS puts the device header's attribute high byte in DH
// (8084h for NUL), which a host has no header for.
constexpr uint16_t DEVICE_BITS = 0x00FF;

constexpr uint16_t length(const char* text) {
  uint16_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// The default 0 serves calls with no value to check, and opens, whose handle number may differ
// between machines: the runner then looks only at success.
constexpr Answer ok(uint16_t value = 0) {
  return {Answer::Kind::Value, value, 0, 0, false};
}
// `code` is what the call returns and `extended` what 59h says afterwards; ANY_EXTENDED leaves the
// second unchecked.
constexpr Answer refused(uint16_t code, uint16_t extended) {
  return {Answer::Kind::Refused, 0, code, extended, false};
}
// The device flag comes second here but is the last field of Answer. A bool and a number convert
// into each other silently in a call, so a swap would still compile.
constexpr Answer critical(uint16_t code, bool character_device, uint16_t extended) {
  return {Answer::Kind::Critical, 0, code, extended, character_device};
}

constexpr SetUp file(const char* path, const char* bytes) {
  return {SetUp::Kind::File, path, bytes};
}
constexpr SetUp directory(const char* path) {
  return {SetUp::Kind::Directory, path, nullptr};
}
// The file must stand earlier in the same set-up, since the entries are carried out in order.
constexpr SetUp held_for_reading(const char* path) {
  return {SetUp::Kind::HeldForReading, path, nullptr};
}
constexpr SetUp held_for_writing(const char* path) {
  return {SetUp::Kind::HeldForWriting, path, nullptr};
}
constexpr SetUp standard_input(const char* path) {
  return {SetUp::Kind::StandardInput, path, nullptr};
}

// A refused open leaves the slot's earlier handle in place, and the same slot can serve again
// after a close.
constexpr Step open(uint8_t slot, const char* name, uint8_t access, Answer answer = ok()) {
  return {Call::Open, slot, name, access, nullptr, answer};
}
constexpr Step create(uint8_t slot, const char* name, Answer answer = ok()) {
  return {Call::Create, slot, name, 0, nullptr, answer};
}
// `count` is the most to ask for and `text` the exact bytes to get: asking for 8 from a file
// holding "abc" must give those 3.
constexpr Step read(uint8_t slot, uint16_t count, const char* text) {
  return {Call::Read, slot, nullptr, count, text, ok()};
}
// For reads that must fail. There is no text to compare with, so `answer` must not be a Value.
constexpr Step read(uint8_t slot, uint16_t count, Answer answer) {
  return {Call::Read, slot, nullptr, count, nullptr, answer};
}
// Expects the whole text to be taken, so "first" must answer 5. An empty text is a write of 0
// bytes, which sets the file's length.
constexpr Step write(uint8_t slot, const char* text) {
  return {Call::Write, slot, nullptr, 0, text, ok(length(text))};
}
constexpr Step write(uint8_t slot, const char* text, Answer answer) {
  return {Call::Write, slot, nullptr, 0, text, answer};
}
constexpr Step close(uint8_t slot, Answer answer = ok()) {
  return {Call::Close, slot, nullptr, 0, nullptr, answer};
}
// The runner masks the machine's word before it compares, so the expected value may hold no bit
// outside `mask`.
constexpr Step device_information(uint8_t slot, uint16_t mask, Answer answer) {
  return {Call::DeviceInformation, slot, nullptr, mask, nullptr, answer};
}
constexpr Step set_device_information(uint8_t slot, uint16_t information, Answer answer) {
  return {Call::SetDeviceInformation, slot, nullptr, information, nullptr, answer};
}
// The runner turns "?" into the number of a missing drive, so the 0 here is not used.
constexpr Step current_directory_of_no_drive(Answer answer) {
  return {Call::CurrentDirectory, 0, "?", 0, nullptr, answer};
}
// The second slot travels in `number`, and the answer is not looked at.
constexpr Step same_file(uint8_t slot, uint8_t other) {
  return {Call::SameFile, slot, nullptr, other, nullptr, ok()};
}
constexpr Step read_all(const char* name, const char* text) {
  return {Call::ReadAll, 0, name, 0, text, ok()};
}
// Asks the machine directly instead of opening the file through the platform, so it can show that
// writing to a device name left no file behind.
constexpr Step holds(const char* path, const char* text) {
  return {Call::Holds, 0, path, 0, text, ok()};
}

// Why a case is not the DOS host's.
constexpr const char* NO_OTHER_PROGRAM =
    "another program holding a file needs SHARE and a second program";
constexpr const char* NO_FILE_IDENTITY =
    "DOS names a file by one full name, which the channel layer compares; the DOS host gives no "
    "file identity";

}  // namespace

// Names become GoogleTest parameter names, so they must be unique and made of letters, digits and
// underscores. `not_on` and `why` are given together, since the skip prints `why`. In the first
// case, writing FIRST over the 14 bytes of "first contents" changes 5 and keeps 9; writing "first"
// and then 0 bytes cuts the file to 5.
const Case CASES[] = {
    {"FilesAreReadWrittenCreatedAndCut",
     {file("work/a.cfg", "abc")},
     {
         read_all("WORK\\A.CFG", "abc"),
         create(0, "WORK\\NEW.CFG"),
         write(0, "first contents"),
         close(0),
         read_all("WORK\\NEW.CFG", "first contents"),
         // Opening for writing keeps the bytes until a write of 0 bytes sets
         // the length where the file stands.
         open(0, "WORK\\NEW.CFG", WRITE_ONLY),
         write(0, "FIRST"),
         close(0),
         read_all("WORK\\NEW.CFG", "FIRST contents"),
         open(0, "WORK\\NEW.CFG", WRITE_ONLY),
         write(0, "first"),
         write(0, ""),
         close(0),
         read_all("WORK\\NEW.CFG", "first"),
         // Creating an existing file cuts it.
         create(0, "WORK\\A.CFG"),
         close(0),
         holds("work/a.cfg", ""),
     }},
    {"RefusalsAreDosAnswers",
     {file("work/a.cfg", "abc"), directory("work/sub")},
     {
         open(0, "WORK\\NOSUCH.CFG", READ_ONLY, refused(FILE_NOT_FOUND, FILE_NOT_FOUND)),
         open(0, "WORK\\NOSUCH.CFG", WRITE_ONLY, refused(FILE_NOT_FOUND, FILE_NOT_FOUND)),
         open(0, "WORK\\NODIR\\A.CFG", READ_ONLY, refused(PATH_NOT_FOUND, PATH_NOT_FOUND)),
         open(0, "WORK\\A.CFG\\X", READ_ONLY, refused(PATH_NOT_FOUND, PATH_NOT_FOUND)),
         // DOS checks a device name's path before it opens the device.
         open(0, "WORK\\NODIR\\NUL", WRITE_ONLY, refused(PATH_NOT_FOUND, PATH_NOT_FOUND)),
         open(0, "WORK\\NODIR\\NUL", READ_ONLY, refused(PATH_NOT_FOUND, PATH_NOT_FOUND)),
         open(0, "WORK\\SUB", READ_ONLY, refused(ACCESS_DENIED, ACCESS_DENIED)),
         open(0, "WORK\\A.CFG", 3, refused(INVALID_ACCESS_CODE, INVALID_ACCESS_CODE)),
         open(0, "?:\\A.CFG", READ_ONLY, refused(PATH_NOT_FOUND, ANY_EXTENDED)),
         create(0, "WORK\\NODIR\\NEW.CFG", refused(PATH_NOT_FOUND, PATH_NOT_FOUND)),
         current_directory_of_no_drive(refused(INVALID_DRIVE, ANY_EXTENDED)),
     }},
    {"HandlesDoOnlyWhatTheyWereOpenedFor",
     {file("work/a.cfg", "abc")},
     {
         open(0, "WORK\\A.CFG", WRITE_ONLY),
         read(0, 8, refused(ACCESS_DENIED, ACCESS_DENIED)),
         close(0),
         open(0, "WORK\\A.CFG", READ_ONLY),
         write(0, "x", refused(ACCESS_DENIED, ACCESS_DENIED)),
         // 44h/01h takes no high byte.
         set_device_information(0, 0x0120, refused(INVALID_DATA, INVALID_DATA)),
         device_information(0, CHARACTER_DEVICE, ok(0)),
         close(0),
         // Access code 2 reads and writes.
         open(0, "WORK\\A.CFG", READ_WRITE),
         read(0, 8, "abc"),
         write(0, "d"),
         close(0),
         holds("work/a.cfg", "abcd"),
         read(NO_SUCH_HANDLE, 1, refused(INVALID_HANDLE, ANY_EXTENDED)),
         close(NO_SUCH_HANDLE, refused(INVALID_HANDLE, ANY_EXTENDED)),
     }},
    {"AnotherProcesssHoldIsASharingViolation",
     {file("work/read.cfg", "being read"), file("work/written.cfg", "being written"),
      held_for_reading("work/read.cfg"), held_for_writing("work/written.cfg")},
     {
         // A file another process reads may be read here too, not written.
         read_all("WORK\\READ.CFG", "being read"),
         open(0, "WORK\\READ.CFG", WRITE_ONLY, refused(ACCESS_DENIED, SHARING_VIOLATION)),
         // Creating meets it through the critical-error handler.
         create(0, "WORK\\READ.CFG", critical(GENERAL_FAILURE, false, SHARING_VIOLATION)),
         open(0, "WORK\\WRITTEN.CFG", READ_ONLY, refused(ACCESS_DENIED, SHARING_VIOLATION)),
         open(0, "WORK\\WRITTEN.CFG", WRITE_ONLY, refused(ACCESS_DENIED, SHARING_VIOLATION)),
         create(0, "WORK\\WRITTEN.CFG", critical(GENERAL_FAILURE, false, SHARING_VIOLATION)),
         // The refused opens changed nothing.
         holds("work/read.cfg", "being read"),
         holds("work/written.cfg", "being written"),
     },
     machine::DOS,
     NO_OTHER_PROGRAM},
    {"OneProcesssOpensOfAFileNeverExcludeEachOther",
     {file("work/a.cfg", "abc")},
     {
         open(0, "WORK\\A.CFG", READ_ONLY),
         open(1, "WORK\\A.CFG", WRITE_ONLY),
         // Two handles on one file give one identity, which is how the tool
         // tells that its output would be its source.
         same_file(0, 1),
         close(1),
         close(0),
     },
     machine::DOS,
     NO_FILE_IDENTITY},
    {"DeviceNamesOpenDevicesInAnyDirectoryThatExists",
     {directory("work/sub")},
     {
         open(0, "WORK\\NUL", WRITE_ONLY),
         device_information(0, DEVICE_BITS, ok(CHARACTER_DEVICE | NUL_DEVICE)),
         write(0, "gone"),
         close(0),
         open(0, "WORK\\SUB\\NUL.CFG", WRITE_ONLY),
         device_information(0, DEVICE_BITS, ok(CHARACTER_DEVICE | NUL_DEVICE)),
         write(0, "gone"),
         close(0),
         open(0, "WORK\\nul", WRITE_ONLY),
         device_information(0, DEVICE_BITS, ok(CHARACTER_DEVICE | NUL_DEVICE)),
         write(0, "gone"),
         close(0),
         holds("work/sub/nul.cfg", nullptr),
     }},
    {"ConReadFromAFileHasThatFilesIdentity",
     {file("work/in.cfg", "typed ahead"), standard_input("work/in.cfg")},
     {
         open(0, "WORK\\IN.CFG", READ_ONLY),
         open(1, "WORK\\CON", READ_ONLY),
         device_information(1, CHARACTER_DEVICE, ok(CHARACTER_DEVICE)),
         // So the tool can refuse to cut the file that stands behind CON.
         same_file(1, 0),
         read(1, 32, "typed ahead"),
         close(1),
         close(0),
     },
     machine::DOS,
     NO_FILE_IDENTITY},
};

// Follows the table by itself, so a new case is run without another edit. The header's extern
// declaration gives it external linkage, which a const at namespace scope would otherwise lack.
const std::size_t CASE_COUNT = sizeof CASES / sizeof CASES[0];

}  // namespace tandifex::contract
