// DOS's answers and the run-time errors they raise, case by case as the
// opening, transfer and hardware-error tables give them, with what is asked
// and done before the raise: whether 59h is asked at all (never under DOS
// 2), whether the channel goes first, whether the disk is reset first.
#include "io/dos_answers.h"

#include <gtest/gtest.h>

namespace tandifex {
namespace {

// One row of the table: the answer and DOS version put in, the reply 59h holds ready, and the
// verdict expected. Rows are filled by position and end in three bools, so swapping two of those
// fields would still compile while changing what every row claims.
struct Case {
  const char* what;
  DosAnswer answer;
  uint8_t dos_major;
  // Handed over only if verdict_for calls for it. Some rows that expect no call still carry a
  // telling value: "input, denied under DOS 2" holds 0x20, which gives 70 under DOS 5, yet expects
  // 75, so using it by mistake would show.
  uint16_t extended;  // what 59h would answer
  uint16_t error;
  bool asks_extended;
  bool discard_first;
  bool disk_reset_first;
};

// The device flag is false unless a row passes true. The DeviceOpen and DeviceWrite rows built
// here leave it false, so their errors, 68 and 57, are reached without the flag.
DosAnswer refused(AnsweredCall call, uint16_t code, bool device = false) {
  return DosAnswer::of(call, DosFault::refused(code), device);
}
// This extended code travels inside the fault itself, unlike Case::extended, which comes through
// the callback. That is how a critical error with 0x20 gives 70 under DOS 5 while 59h is never
// asked; with 0x21 under DOS 2 the code is ignored and 57 results.
DosAnswer critical(AnsweredCall call, uint16_t code, bool device, uint16_t extended = 0) {
  return DosAnswer::of(call, DosFault::critical(code, device, extended));
}

TEST(DosAnswersTest, EachAnswerRaisesItsError) {
  using C = AnsweredCall;
  // Neighbouring rows often differ in one input, so that each choice is pinned from both sides.
  // Refusal code 4 gives 53 when opening for input but 67 for output; critical code 2 on a
  // transfer gives 24 for a device but 71 for a disk; critical code 7 gives 72 for a disk but 57
  // for a device. When adding a case, add the row on the other side of the choice too.
  const Case cases[] = {
      // 3Dh at an opening.
      {"input, path not found", refused(C::OpenInput, 3), 5, 0, 76, false, false, false},
      {"input, sharing violation", refused(C::OpenInput, 5), 5, 0x20, 70, true, false, false},
      {"input, lock violation", refused(C::OpenInput, 5), 3, 0x21, 70, true, false, false},
      {"input, denied", refused(C::OpenInput, 5), 5, 0x05, 75, true, false, false},
      {"input, denied under DOS 2", refused(C::OpenInput, 5), 2, 0x20, 75, false, false, false},
      {"input, too many open files", refused(C::OpenInput, 4), 5, 4, 53, false, false, false},
      {"output, path not found", refused(C::OpenOutput, 3), 5, 0, 76, false, false, false},
      {"output, sharing violation", refused(C::OpenOutput, 5), 5, 0x20, 70, true, false, false},
      {"output, too many open files", refused(C::OpenOutput, 4), 5, 4, 67, false, false, false},
      // 3Ch, and the 3Eh and 3Dh after it.
      {"create, denied under DOS 2", refused(C::Create, 5), 2, 0x52, 67, false, false, false},
      {"create, no entry", refused(C::Create, 5), 5, 0x52, 67, true, false, false},
      {"create, denied", refused(C::Create, 5), 5, 0x05, 75, true, false, false},
      {"create, file not found", refused(C::Create, 2), 5, 2, 53, false, false, false},
      {"create, path not found", refused(C::Create, 3), 5, 3, 67, false, false, false},
      {"close of the new file", refused(C::CloseCreated, 6), 5, 6, 67, false, false, false},
      {"reopen, sharing violation", refused(C::Reopen, 5), 5, 0x20, 70, true, false, false},
      {"reopen, file not found", refused(C::Reopen, 2), 5, 2, 53, false, false, false},
      {"reopen, other", refused(C::Reopen, 4), 5, 4, 67, false, false, false},
      // 3Fh and 40h on a channel, and its close.
      {"read of a device", refused(C::Transfer, 5, true), 5, 0x20, 57, false, false, false},
      {"read, lock violation", refused(C::Transfer, 5), 5, 0x21, 70, true, false, false},
      {"read, other", refused(C::Transfer, 6), 5, 6, 75, true, false, false},
      {"read under DOS 2", refused(C::Transfer, 5), 2, 0x20, 75, false, false, false},
      {"close, sharing violation", refused(C::Closing, 5), 5, 0x20, 70, true, true, false},
      {"close of a device", refused(C::Closing, 5, true), 5, 0, 57, false, true, false},
      {"short write", DosAnswer::short_count(C::ShortWriteOut, false), 5, 0, 61, false, true,
       false},
      {"short write to a device", DosAnswer::short_count(C::ShortWriteOut, true), 5, 0, 57, false,
       true, false},
      // DOS's hardware errors, whatever the call.
      {"critical with a sharing violation", critical(C::Create, 0x0C, false, 0x20), 5, 0, 70, false,
       false, false},
      {"critical with a lock violation under DOS 2", critical(C::Create, 0x0C, false, 0x21), 2, 0,
       57, false, false, false},
      {"write-protected", critical(C::Transfer, 0, false), 5, 0, 70, false, false, true},
      {"write-protected at a close", critical(C::Closing, 0, false), 5, 0, 70, false, true, true},
      {"no such unit", critical(C::OpenInput, 1, true), 5, 0, 68, false, false, false},
      {"out of paper", critical(C::DeviceWrite, 9, true), 5, 0, 27, false, false, false},
      {"write fault", critical(C::Transfer, 0x0A, true), 5, 0, 25, false, false, false},
      {"device not ready", critical(C::Transfer, 2, true), 5, 0, 24, false, false, false},
      {"drive not ready", critical(C::Transfer, 2, false), 5, 0, 71, false, false, false},
      {"unknown media on a disk", critical(C::Transfer, 7, false), 5, 0, 72, false, false, false},
      {"unknown media on a device", critical(C::Transfer, 7, true), 5, 0, 57, false, false, false},
      {"sector not found", critical(C::Transfer, 8, false), 5, 0, 57, false, false, false},
      // The named devices.
      {"printer not there", refused(C::DeviceOpen, 2), 5, 2, 68, false, false, false},
      {"printer refuses a byte", refused(C::DeviceWrite, 5), 5, 5, 57, false, false, false},
      {"screen takes no byte", DosAnswer::short_count(C::DeviceWrite, true), 5, 0, 57, false, false,
       false},
      {"serial time-out", refused(C::Serial, serial_fault::TIMEOUT), 5, 0, 24, false, false, false},
      {"serial overrun", refused(C::Serial, serial_fault::OVERRUN), 5, 0, 69, false, false, false},
      {"serial line failure", refused(C::Serial, serial_fault::LINE_FAILURE), 5, 0, 57, false,
       false, false},
      {"serial write fault", critical(C::Serial, 0x0A, true), 5, 0, 25, false, false, false},
      {"no memory for a block", refused(C::MemoryBlock, 8), 5, 0, 7, false, false, false},
      {"memory chain damaged", refused(C::MemoryBlock, 7), 5, 0, 0x9803, false, false, false},
      {"block refused otherwise", refused(C::MemoryBlock, 9), 5, 0, 0x9804, false, false, false},
  };
  for (const Case& c : cases) {
    // All rows share the same four checks, so the label is what tells which row failed. The checks
    // are EXPECTs, and one wrong row does not hide those after it.
    SCOPED_TRACE(c.what);
    // Counted afresh for each row; the callback raises it through a reference capture.
    int asked = 0;
    // verdict_for only decides: it returns the error and the steps due before the raise, and these
    // are compared as data. Nothing is raised, closed or reset here.
    const AnswerVerdict verdict = verdict_for(c.answer, c.dos_major, [&] {
      ++asked;
      return c.extended;
    });
    EXPECT_EQ(verdict.error, c.error);
    // The count must match exactly, so asking twice fails just as asking needlessly does.
    EXPECT_EQ(asked, c.asks_extended ? 1 : 0);
    // Expected in the Closing and ShortWriteOut rows, whether the answer is a refusal, a short
    // count or a critical error. The close of a newly created file is a call of its own,
    // CloseCreated, and expects no discard.
    EXPECT_EQ(verdict.discard_channel_first, c.discard_first);
    // Expected only for critical code 0 on a disk. At a close it comes together with the discard,
    // so the two flags are independent.
    EXPECT_EQ(verdict.disk_reset_first, c.disk_reset_first);
  }
}

}  // namespace
}  // namespace tandifex
