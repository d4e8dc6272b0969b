#include "platform/windows/windows_answers.h"

namespace tandifex {
namespace {

// DOS 3 reports a critical error to 59h as 13h plus its code, which is where
// Windows numbers the same failures (ERROR_WRITE_PROTECT is 19).
constexpr uint16_t CRITICAL_EXTENDED_BASE = 0x13;
constexpr uint16_t LAST_CRITICAL_CODE = critical_error::GENERAL_FAILURE;

HostErrorAnswer refused(uint16_t code, uint16_t extended) {
  return {false, DosFault::refused(code), extended};
}

HostErrorAnswer critical(uint16_t code, bool on_character_device) {
  return {false, DosFault::critical(code, on_character_device),
          static_cast<uint16_t>(CRITICAL_EXTENDED_BASE + code)};
}

}  // namespace

HostErrorAnswer dos_answer_for_windows_error(DWORD error, const WindowsErrorContext& context) {
  const bool writing = context.operation == WindowsOperation::Write;
  const bool device_open = context.operation == WindowsOperation::OpenDevice;
  // Windows numbers DOS's critical errors 0 to 0Ch as 19 to 31.
  if (error >= CRITICAL_EXTENDED_BASE && error <= CRITICAL_EXTENDED_BASE + LAST_CRITICAL_CODE) {
    return critical(static_cast<uint16_t>(error - CRITICAL_EXTENDED_BASE),
                    context.character_device || device_open);
  }
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DEV_NOT_EXIST:
      // A device that is not there: DOS's driver answers "unknown unit".
      if (device_open) return critical(critical_error::UNKNOWN_UNIT, true);
      if (error == ERROR_FILE_NOT_FOUND) {
        return refused(dos_error::FILE_NOT_FOUND, dos_error::FILE_NOT_FOUND);
      }
      return refused(dos_error::PATH_NOT_FOUND, dos_error::PATH_NOT_FOUND);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      // Names the tool resolved are DOS names; one Windows will not take
      // stands in no directory that exists.
      return refused(dos_error::PATH_NOT_FOUND, dos_error::PATH_NOT_FOUND);
    case ERROR_INVALID_FUNCTION:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_INVALID_HANDLE:
    case ERROR_ARENA_TRASHED:
    case ERROR_INVALID_BLOCK:
    case ERROR_BAD_ENVIRONMENT:
    case ERROR_BAD_FORMAT:
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_DATA:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_NO_MORE_FILES:
    case ERROR_FILE_EXISTS:
      // DOS's own codes, as DOS answers them.
      return refused(static_cast<uint16_t>(error), static_cast<uint16_t>(error));
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return refused(dos_error::NOT_ENOUGH_MEMORY, dos_error::NOT_ENOUGH_MEMORY);
    case ERROR_INVALID_DRIVE:
      return refused(dos_error::INVALID_DRIVE, dos_error::INVALID_DRIVE);
    case ERROR_SHARING_VIOLATION:
      // DOS's create meets another opener through the critical-error
      // handler, with the sharing violation as the extended error.
      if (context.operation == WindowsOperation::Create) {
        return {false,
                DosFault::critical(critical_error::GENERAL_FAILURE, false,
                                   dos_error::SHARING_VIOLATION),
                dos_error::SHARING_VIOLATION};
      }
      return refused(dos_error::ACCESS_DENIED, dos_error::SHARING_VIOLATION);
    case ERROR_LOCK_VIOLATION:
      return refused(dos_error::ACCESS_DENIED, dos_error::LOCK_VIOLATION);
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      if (writing) return {true, DosFault{}, 0};
      // No room for a new directory entry: DOS's "cannot make".
      return refused(dos_error::CANNOT_MAKE, dos_error::CANNOT_MAKE);
    case ERROR_CANNOT_MAKE:
      return refused(dos_error::CANNOT_MAKE, dos_error::CANNOT_MAKE);
    case ERROR_IO_DEVICE:
    case ERROR_OPERATION_ABORTED:
      return critical(critical_error::GENERAL_FAILURE, context.character_device || device_open);
    case ERROR_MEDIA_CHANGED:
    case ERROR_NO_MEDIA_IN_DRIVE:
      return critical(critical_error::NOT_READY, context.character_device || device_open);
    default:
      break;
  }
  // ERROR_ACCESS_DENIED passes through here too, with the broken pipe, the
  // unsupported request and whatever else DOS has no word for.
  return refused(dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
}

WindowsAccess windows_access_for(uint8_t access) {
  if (access == open_access::WRITE_ONLY) return {GENERIC_WRITE, 0};
  if (access == open_access::READ_ONLY) return {GENERIC_READ, FILE_SHARE_READ};
  return {GENERIC_READ | GENERIC_WRITE, 0};
}

}  // namespace tandifex
