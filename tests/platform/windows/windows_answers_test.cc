// The one table from Windows error codes to DOS answers, and the sharing
// that compatibility mode asks of CreateFile.
#include "platform/windows/windows_answers.h"

#include <gtest/gtest.h>

namespace tandifex {
namespace {

TEST(WindowsAnswersTest, ErrorTable) {
  const WindowsErrorContext open{WindowsOperation::Open};
  const WindowsErrorContext create{WindowsOperation::Create};
  const WindowsErrorContext device_open{WindowsOperation::OpenDevice, true};
  const WindowsErrorContext disk_read{WindowsOperation::Read, false};
  const WindowsErrorContext device_write{WindowsOperation::Write, true};
  const WindowsErrorContext disk_write{WindowsOperation::Write, false};
  auto refused = [](uint16_t code, uint16_t extended) {
    return HostErrorAnswer{false, DosFault::refused(code), extended};
  };
  auto critical = [](uint16_t code, bool device) {
    return HostErrorAnswer{false, DosFault::critical(code, device),
                           static_cast<uint16_t>(0x13 + code)};
  };
  const HostErrorAnswer short_write{true, DosFault{}, 0};
  struct Case {
    DWORD error;
    WindowsErrorContext context;
    HostErrorAnswer answer;
  };
  const Case cases[] = {
      // DOS's own codes pass through.
      {ERROR_FILE_NOT_FOUND, open, refused(2, 2)},
      {ERROR_PATH_NOT_FOUND, open, refused(3, 3)},
      {ERROR_TOO_MANY_OPEN_FILES, open, refused(4, 4)},
      {ERROR_ACCESS_DENIED, open, refused(5, 5)},
      {ERROR_INVALID_HANDLE, disk_read, refused(6, 6)},
      {ERROR_NOT_ENOUGH_MEMORY, open, refused(8, 8)},
      {ERROR_OUTOFMEMORY, open, refused(8, 8)},
      {ERROR_INVALID_DRIVE, open, refused(0x0F, 0x0F)},
      {ERROR_INVALID_FUNCTION, disk_read, refused(1, 1)},
      {ERROR_ARENA_TRASHED, open, refused(7, 7)},
      {ERROR_INVALID_ACCESS, open, refused(0x0C, 0x0C)},
      {ERROR_NO_MORE_FILES, open, refused(0x12, 0x12)},
      {ERROR_FILE_EXISTS, open, refused(0x50, 0x50)},
      {ERROR_CANNOT_MAKE, open, refused(0x52, 0x52)},
      // Sharing and lock conflicts are access denied with their own
      // extended error.
      {ERROR_SHARING_VIOLATION, open, refused(5, 0x20)},
      {ERROR_LOCK_VIOLATION, disk_read, refused(5, 0x21)},
      // Creating a file another opener holds is a critical error.
      {ERROR_SHARING_VIOLATION, create,
       HostErrorAnswer{false, DosFault::critical(0x0C, false, 0x20), 0x20}},
      {ERROR_FILE_NOT_FOUND, create, refused(2, 2)},
      // Names Windows will not take stand in no directory.
      {ERROR_INVALID_NAME, open, refused(3, 3)},
      {ERROR_BAD_NETPATH, open, refused(3, 3)},
      // A missing device: DOS's driver has no such unit.
      {ERROR_FILE_NOT_FOUND, device_open, critical(1, true)},
      {ERROR_PATH_NOT_FOUND, device_open, critical(1, true)},
      // 19 to 31 are the critical errors 0 to 0Ch, on a disk or a device as
      // the handle is.
      {ERROR_WRITE_PROTECT, disk_write, critical(0, false)},
      {ERROR_BAD_UNIT, device_write, critical(1, true)},
      {ERROR_NOT_READY, disk_read, critical(2, false)},
      {ERROR_CRC, disk_read, critical(4, false)},
      {ERROR_OUT_OF_PAPER, device_write, critical(9, true)},
      {ERROR_WRITE_FAULT, device_write, critical(0x0A, true)},
      {ERROR_READ_FAULT, disk_read, critical(0x0B, false)},
      {ERROR_GEN_FAILURE, device_write, critical(0x0C, true)},
      {ERROR_GEN_FAILURE, disk_write, critical(0x0C, false)},
      {ERROR_IO_DEVICE, disk_read, critical(0x0C, false)},
      // 32 is past the critical range.
      {ERROR_SHARING_VIOLATION, disk_write, refused(5, 0x20)},
      // A full disk is the short write; no room while creating is "cannot make".
      {ERROR_DISK_FULL, disk_write, short_write},
      {ERROR_HANDLE_DISK_FULL, disk_write, short_write},
      {ERROR_DISK_FULL, open, refused(0x52, 0x52)},
      // What DOS has no word for is access denied.
      {ERROR_BROKEN_PIPE, device_write, refused(5, 5)},
      {ERROR_NOT_SUPPORTED, disk_read, refused(5, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Windows error " << c.error << ", operation "
                                    << static_cast<int>(c.context.operation));
    EXPECT_EQ(dos_answer_for_windows_error(c.error, c.context), c.answer);
  }
}

TEST(WindowsAnswersTest, InputIsSharedForReadingOutputHeldAlone) {
  EXPECT_EQ(windows_access_for(open_access::READ_ONLY),
            (WindowsAccess{GENERIC_READ, FILE_SHARE_READ}));
  EXPECT_EQ(windows_access_for(open_access::WRITE_ONLY), (WindowsAccess{GENERIC_WRITE, 0}));
  EXPECT_EQ(windows_access_for(2), (WindowsAccess{GENERIC_READ | GENERIC_WRITE, 0}));
}

}  // namespace
}  // namespace tandifex
