// WindowsPlatform's reads, writes and closes of the handles it keeps, the
// cut by a write of 0 bytes, and the identity of the file behind a handle.
#include "platform/windows/windows_platform.h"

namespace tandifex {

std::optional<FileIdentity> windows_file_identity(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return std::nullopt;
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

DosStatus WindowsPlatform::close_handle(uint16_t handle) {
  Entry* entry = entry_of(handle);
  if (entry == nullptr) return refuse(dos_error::INVALID_HANDLE);
  const Entry closing = *entry;
  *entry = Entry{};
  if (!closing.owned) return Done{};
  const bool character_device = is_character_device(closing);
  if (!::CloseHandle(closing.handle)) {
    return fail(::GetLastError(), {WindowsOperation::Close, character_device});
  }
  return Done{};
}

DosResult<uint16_t> WindowsPlatform::read_handle(uint16_t handle, std::byte* into, uint16_t count) {
  const Entry* entry = entry_of(handle);
  if (entry == nullptr) return refuse(dos_error::INVALID_HANDLE);
  if (entry->query_only) return refuse(dos_error::ACCESS_DENIED);
  if (count == 0) return uint16_t{0};
  DWORD got = 0;
  if (!::ReadFile(entry->handle, into, count, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    // A pipe whose writer has gone is at its end, as on DOS a file is.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return uint16_t{0};
    return fail(error, {WindowsOperation::Read, is_character_device(*entry)});
  }
  return static_cast<uint16_t>(got);
}

DosResult<uint16_t> WindowsPlatform::write_handle(uint16_t handle, const std::byte* from,
                                                  uint16_t count) {
  const Entry* entry = entry_of(handle);
  if (entry == nullptr) return refuse(dos_error::INVALID_HANDLE);
  if (entry->query_only) return refuse(dos_error::ACCESS_DENIED);
  const bool character_device = is_character_device(*entry);
  if (count == 0) {
    // DOS sets a file's length to its position; a WriteFile of 0 bytes does
    // not, SetEndOfFile does. A device or a pipe has no length to set.
    if (::GetFileType(entry->handle) != FILE_TYPE_DISK) return uint16_t{0};
    if (!::SetEndOfFile(entry->handle)) {
      return fail(::GetLastError(), {WindowsOperation::Write, false});
    }
    return uint16_t{0};
  }
  uint16_t done = 0;
  while (done < count) {
    DWORD written = 0;
    if (!::WriteFile(entry->handle, from + done, static_cast<DWORD>(count - done), &written,
                     nullptr)) {
      const HostErrorAnswer answer = dos_answer_for_windows_error(
          ::GetLastError(), {WindowsOperation::Write, character_device});
      if (answer.short_write) return done;
      set_extended_error(answer.extended);
      return answer.fault;
    }
    // Nothing taken and no error: the disk has no room left.
    if (written == 0) return done;
    done = static_cast<uint16_t>(done + written);
  }
  return done;
}

std::optional<FileIdentity> WindowsPlatform::file_identity(uint16_t handle) {
  const Entry* entry = entry_of(handle);
  if (entry == nullptr) return std::nullopt;
  return windows_file_identity(entry->handle);
}

}  // namespace tandifex
