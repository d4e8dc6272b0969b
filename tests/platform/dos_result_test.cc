// A call's answer, a value or its fault, held in a machine word for a byte
// or a word and in separate fields for anything else: both read back what
// went in.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tandifex {
namespace {

template <typename T>
void expect_answers(T value, const DosFault& fault) {
  const DosResult<T> done(value);
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(done.value(), value);
  const DosResult<T> failed(fault);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.fault(), fault);
}

TEST(DosResultTest, EveryValueAndEveryFaultReadBackAsTheyWentIn) {
  const DosFault faults[] = {
      DosFault::refused(dos_error::FILE_NOT_FOUND),
      DosFault::refused(0xFFFF),
      DosFault::refused(0),
      DosFault::critical(critical_error::WRITE_PROTECTED, false),
      DosFault::critical(critical_error::GENERAL_FAILURE, true, 0x21),
      DosFault::critical(0xFFFF, true, 0xFFFF),
  };
  for (const DosFault& fault : faults) {
    SCOPED_TRACE("fault code " + std::to_string(fault.code));
    for (const uint16_t word : {uint16_t{0}, uint16_t{1}, uint16_t{512}, uint16_t{0xFFFF}}) {
      expect_answers<uint16_t>(word, fault);
    }
    for (const uint8_t byte : {uint8_t{0}, uint8_t{0x1A}, uint8_t{0xFF}}) {
      expect_answers<uint8_t>(byte, fault);
    }
    expect_answers<std::size_t>(std::size_t{1} << 40, fault);
    expect_answers<std::string>("C:\\LYNX386.CFG", fault);
  }
  // A value's result has no fault to tell of.
  EXPECT_EQ(DosResult<uint16_t>(7).fault(), DosFault{});
  EXPECT_EQ(DosResult<std::size_t>(7).fault(), DosFault{});
}

}  // namespace
}  // namespace tandifex
