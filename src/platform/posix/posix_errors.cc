#include "platform/posix/posix_errors.h"

#include <cerrno>

namespace tandifex {
namespace {

// DOS 3 reports a critical error to 59h as 13h plus its code.
constexpr uint16_t CRITICAL_EXTENDED_BASE = 0x13;

}  // namespace

HostErrorAnswer dos_answer_for_errno(int error, const HostErrorContext& context) {
  auto refused = [](uint16_t code, uint16_t extended) {
    return HostErrorAnswer{false, DosFault::refused(code), extended};
  };
  auto critical = [](uint16_t code, bool on_character_device) {
    return HostErrorAnswer{false, DosFault::critical(code, on_character_device),
                           static_cast<uint16_t>(CRITICAL_EXTENDED_BASE + code)};
  };
  if (context.operation == HostOperation::Serial) {
    return HostErrorAnswer{false, DosFault::refused(serial_fault::LINE_FAILURE), 0};
  }
  const bool opening = context.operation == HostOperation::Open;
  const bool writing = context.operation == HostOperation::Write;
  switch (error) {
    case ENOENT:
    case ELOOP:
    case ENAMETOOLONG:
      if (context.operation == HostOperation::OpenDevice) {
        return critical(critical_error::UNKNOWN_UNIT, true);
      }
      if (context.operation == HostOperation::CurrentDirectory) {
        return refused(dos_error::PATH_NOT_FOUND, dos_error::PATH_NOT_FOUND);
      }
      if (opening) {
        uint16_t code =
            context.last_component ? dos_error::FILE_NOT_FOUND : dos_error::PATH_NOT_FOUND;
        return refused(code, code);
      }
      break;
    case ENOTDIR:
      return refused(dos_error::PATH_NOT_FOUND, dos_error::PATH_NOT_FOUND);
    case EROFS:
      // Opening on a read-only file system is refused like a read-only file;
      // a write that meets one finds the disk write-protected.
      if (writing) return critical(critical_error::WRITE_PROTECTED, false);
      return refused(dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return refused(dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
    case EMFILE:
    case ENFILE:
      return refused(dos_error::TOO_MANY_OPEN_FILES, dos_error::TOO_MANY_OPEN_FILES);
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return refused(dos_error::ACCESS_DENIED, dos_error::LOCK_VIOLATION);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      if (writing) return HostErrorAnswer{true, DosFault{}, 0};
      // No room for a new directory entry: DOS's "cannot make".
      if (opening) return refused(dos_error::ACCESS_DENIED, dos_error::CANNOT_MAKE);
      break;
    case EIO:
      return critical(
          critical_error::GENERAL_FAILURE,
          opening || context.operation == HostOperation::OpenDevice || context.character_device);
    case ENXIO:
    case ENODEV:
      return critical(
          critical_error::UNKNOWN_UNIT,
          opening || context.operation == HostOperation::OpenDevice || context.character_device);
    case EBADF:
      return refused(dos_error::INVALID_HANDLE, dos_error::INVALID_HANDLE);
    case ENOMEM:
      return refused(dos_error::NOT_ENOUGH_MEMORY, dos_error::NOT_ENOUGH_MEMORY);
    default:
      break;
  }
  // EPIPE, EINVAL and whatever else DOS has no word for: access denied.
  return refused(dos_error::ACCESS_DENIED, dos_error::ACCESS_DENIED);
}

}  // namespace tandifex
