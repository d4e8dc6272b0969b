// WindowsPlatform's own work: the DOS handle table over Windows handles and
// what fills it (drives and names, opening with the share modes, the
// devices), the console's handle information and the program's end. The
// reads, writes and closes of the handles are in windows_handles.cc; the
// error table, the console and the serial line have files of their own.
#include "platform/windows/windows_platform.h"

#include <algorithm>

#include "platform/ascii.h"

namespace tandifex {
namespace {

constexpr uint16_t INVALID_ACCESS_CODE = 0x0C;
constexpr uint16_t INVALID_DATA = 0x0D;
constexpr uint8_t READ_WRITE = 0x02;
// DOS's predefined handles: input, output, error, auxiliary, printer. The
// last two have nothing behind them here.
constexpr std::size_t PREDEFINED_HANDLES = 5;
constexpr std::size_t HANDLE_LIMIT = 0x10000;

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// A DOS name split at its last separator: the directory (with its drive and
// the separator itself, empty for a bare name) and the last component.
struct SplitName {
  std::string directory;
  std::string last;
};

SplitName split_name(std::string_view name) {
  std::size_t start = 0;
  if (name.size() >= 2 && name[1] == ':') start = 2;
  std::size_t separator = std::string_view::npos;
  for (std::size_t i = name.size(); i > start; --i) {
    if (is_separator(name[i - 1])) {
      separator = i - 1;
      break;
    }
  }
  if (separator == std::string_view::npos) {
    return {std::string(name.substr(0, start)), std::string(name.substr(start))};
  }
  return {std::string(name.substr(0, separator + 1)), std::string(name.substr(separator + 1))};
}

// A name on a drive that Windows does not have names nothing.
bool names_missing_drive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' && !windows_drive_exists(name[0]);
}

// The directory part of a device name must exist, as DOS checks the path
// before it looks at the device names.
bool directory_exists(const std::string& directory) {
  if (directory.empty() || (directory.size() == 2 && directory[1] == ':')) return true;
  const DWORD attributes = ::GetFileAttributesA(directory.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The process's current directory, empty when Windows will not tell it.
std::string process_directory() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryA(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

// The 8.3 form of a path, which is what DOS's function 47h shows; the path
// itself where the volume keeps no short names.
std::string short_path(const std::string& path) {
  std::string result(path.size() + 1, '\0');
  for (;;) {
    const DWORD length =
        ::GetShortPathNameA(path.c_str(), result.data(), static_cast<DWORD>(result.size()));
    if (length == 0) return path;
    if (length < result.size()) {
      result.resize(length);
      return result;
    }
    result.resize(length);
  }
}

}  // namespace

bool windows_drive_exists(char letter) {
  const char drive = ascii_upper(letter);
  if (drive < 'A' || drive > 'Z') return false;
  if ((::GetLogicalDrives() & (1UL << (drive - 'A'))) == 0) return false;
  const char root[] = {drive, ':', '\\', '\0'};
  const UINT type = ::GetDriveTypeA(root);
  return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

bool has_dos_drive(std::string_view directory) {
  if (directory.size() < 2 || directory[1] != ':') return false;
  const char letter = ascii_upper(directory[0]);
  return letter >= 'A' && letter <= 'Z';
}

WindowsPlatform::WindowsPlatform()
    : HostBase(make_windows_serial_line, windows_serial_port_address) {
  ::SetFileApisToOEM();
  handles_.resize(PREDEFINED_HANDLES);
  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < std::size(standard); ++i) {
    handles_[i].in_use = true;
    handles_[i].handle = ::GetStdHandle(standard[i]);
  }
  standard_error_ = handles_[2].handle;
}

WindowsPlatform::~WindowsPlatform() {
  for (const Entry& entry : handles_) {
    if (entry.in_use && entry.owned) ::CloseHandle(entry.handle);
  }
}

// ---- Program end -------------------------------------------------------------

// Every write went to Windows as it was made, so there is nothing to flush.
void WindowsPlatform::terminate(uint8_t exit_code) {
  const std::string_view line = error_line_ending_with("\r\n");
  if (!line.empty() && standard_error_ != nullptr && standard_error_ != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    (void)::WriteFile(standard_error_, line.data(), static_cast<DWORD>(line.size()), &written,
                      nullptr);
  }
  ::ExitProcess(exit_code);
}

void WindowsPlatform::terminate_without_code() {
  ::ExitProcess(0);
}

// ---- Handles -----------------------------------------------------------------

DosFault WindowsPlatform::fail(DWORD error, const WindowsErrorContext& context) {
  const HostErrorAnswer answer = dos_answer_for_windows_error(error, context);
  set_extended_error(answer.extended);
  return answer.fault;
}

WindowsPlatform::Entry* WindowsPlatform::entry_of(uint16_t handle) {
  if (handle >= handles_.size() || !handles_[handle].in_use) return nullptr;
  return &handles_[handle];
}

bool WindowsPlatform::is_character_device(const Entry& entry) const {
  return entry.opened_as_console || entry.nul || ::GetFileType(entry.handle) == FILE_TYPE_CHAR;
}

DosResult<uint16_t> WindowsPlatform::add_handle(const Entry& entry) {
  std::size_t number = PREDEFINED_HANDLES;
  while (number < handles_.size() && handles_[number].in_use) ++number;
  if (number >= HANDLE_LIMIT) {
    if (entry.owned) ::CloseHandle(entry.handle);
    return refuse(dos_error::TOO_MANY_OPEN_FILES);
  }
  if (number == handles_.size()) handles_.emplace_back();
  handles_[number] = entry;
  handles_[number].in_use = true;
  return static_cast<uint16_t>(number);
}

// ---- Console ------------------------------------------------------------------

DosResult<uint16_t> WindowsPlatform::device_information(uint16_t handle) {
  const Entry* entry = entry_of(handle);
  if (entry == nullptr) return refuse(dos_error::INVALID_HANDLE);
  if (entry->nul) {
    return static_cast<uint16_t>(device_info::CHARACTER_DEVICE | device_info::NUL_DEVICE);
  }
  // A file or a pipe opened as CON is a character device all the same, so
  // that 1Ah is data there.
  if (entry->opened_as_console) return device_info::CHARACTER_DEVICE;
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(entry->handle);
  if (const DWORD error = ::GetLastError(); type == FILE_TYPE_UNKNOWN && error != NO_ERROR) {
    return fail(error, {WindowsOperation::Other});
  }
  // Files and pipes answer as a disk file does.
  if (type != FILE_TYPE_CHAR) return uint16_t{0};
  DWORD mode = 0;
  if (::GetConsoleMode(entry->handle, &mode)) {
    return static_cast<uint16_t>(device_info::CHARACTER_DEVICE | device_info::CONSOLE_INPUT |
                                 device_info::CONSOLE_OUTPUT);
  }
  return device_info::CHARACTER_DEVICE;
}

DosStatus WindowsPlatform::set_device_information(uint16_t handle, uint16_t information) {
  if ((information & 0xFF00) != 0) return refuse(INVALID_DATA);
  // Raw and cooked mode mean nothing to a Windows handle: bytes pass
  // unchanged.
  if (entry_of(handle) == nullptr) return refuse(dos_error::INVALID_HANDLE);
  return Done{};
}

void WindowsPlatform::direct_console_output(uint8_t byte) {
  DWORD written = 0;
  // A failure is not the screen's to report.
  (void)::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &byte, 1, &written, nullptr);
}

// ---- Drives and directories ----------------------------------------------------

uint8_t WindowsPlatform::current_drive() {
  const std::string directory = process_directory();
  if (directory.size() < 2 || directory[1] != ':') return 2;
  return static_cast<uint8_t>(ascii_upper(directory[0]) - 'A');
}

DosResult<std::string> WindowsPlatform::current_directory(uint8_t drive_number) {
  const uint8_t drive =
      drive_number == 0 ? current_drive() : static_cast<uint8_t>(drive_number - 1);
  if (drive >= 26) return refuse(dos_error::INVALID_DRIVE);
  const char letter = static_cast<char>('A' + drive);
  if (!windows_drive_exists(letter)) return refuse(dos_error::INVALID_DRIVE);
  std::string path;
  if (drive == current_drive()) {
    path = process_directory();
  } else {
    // Windows keeps the current directory of every other drive for the
    // process; the full form of "X:" is that directory.
    const char relative[] = {letter, ':', '\0'};
    path.assign(MAX_PATH, '\0');
    const DWORD length =
        ::GetFullPathNameA(relative, static_cast<DWORD>(path.size()), path.data(), nullptr);
    if (length == 0 || length >= path.size()) return refuse(dos_error::PATH_NOT_FOUND);
    path.resize(length);
  }
  path = short_path(path);
  if (path.size() < 3 || ascii_upper(path[0]) != letter || path[1] != ':' ||
      !is_separator(path[2])) {
    return refuse(dos_error::PATH_NOT_FOUND);
  }
  std::string directory = path.substr(3);
  while (!directory.empty() && is_separator(directory.back())) directory.pop_back();
  std::transform(directory.begin(), directory.end(), directory.begin(), ascii_upper);
  std::replace(directory.begin(), directory.end(), '/', '\\');
  return directory;
}

// ---- Files and devices ------------------------------------------------------------

DosResult<uint16_t> WindowsPlatform::open_device(DosDevice device, uint8_t access) {
  const WindowsAccess wanted = windows_access_for(access);
  Entry entry;
  entry.owned = true;
  if (device == DosDevice::Con) {
    // Standard input for reading, standard output for writing.
    const HANDLE standard =
        ::GetStdHandle(access == open_access::READ_ONLY ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
    const HANDLE process = ::GetCurrentProcess();
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(process, standard, process, &entry.handle, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      return fail(standard == nullptr ? ERROR_INVALID_HANDLE : ::GetLastError(),
                  {WindowsOperation::Other, true});
    }
    entry.opened_as_console = true;
    return add_handle(entry);
  }
  std::string path;
  DWORD share = wanted.share;
  switch (device) {
    case DosDevice::Nul:
      path = "NUL";
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      entry.nul = true;
      break;
    case DosDevice::Aux:
    case DosDevice::Com1:
      path = windows_com_device(1);
      break;
    case DosDevice::Com2:
      path = windows_com_device(2);
      break;
    case DosDevice::Com3:
      path = windows_com_device(3);
      break;
    case DosDevice::Com4:
      path = windows_com_device(4);
      break;
    case DosDevice::Prn:
    case DosDevice::Lpt1:
      path = "\\\\.\\LPT1";
      break;
    case DosDevice::Lpt2:
      path = "\\\\.\\LPT2";
      break;
    case DosDevice::Lpt3:
      path = "\\\\.\\LPT3";
      break;
    case DosDevice::Con:
      break;
  }
  entry.handle = ::CreateFileA(path.c_str(), wanted.desired, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (entry.handle == INVALID_HANDLE_VALUE) {
    return fail(::GetLastError(), {WindowsOperation::OpenDevice, true});
  }
  return add_handle(entry);
}

std::optional<uint16_t> WindowsPlatform::own_sharing_conflict(const std::string& name) {
  // Asking for no data access conflicts with no sharing mode.
  const HANDLE query = ::CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (query == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = windows_file_identity(query);
  if (identity) {
    for (const Entry& entry : handles_) {
      if (!entry.in_use || !entry.owned || entry.query_only) continue;
      if (windows_file_identity(entry.handle) != identity) continue;
      Entry found;
      found.handle = query;
      found.owned = true;
      found.query_only = true;
      DosResult<uint16_t> added = add_handle(found);
      if (!added.ok()) return std::nullopt;
      return added.value();
    }
  }
  ::CloseHandle(query);
  return std::nullopt;
}

DosResult<uint16_t> WindowsPlatform::open_file(std::string_view name, uint8_t access) {
  if (access > READ_WRITE) return refuse(INVALID_ACCESS_CODE);
  if (names_missing_drive(name)) return refuse(dos_error::PATH_NOT_FOUND);
  const SplitName split = split_name(name);
  DosDevice device{};
  if (is_dos_device_name(split.last, &device)) {
    if (!directory_exists(split.directory)) return refuse(dos_error::PATH_NOT_FOUND);
    return open_device(device, access);
  }
  const std::string path(name);
  const WindowsAccess wanted = windows_access_for(access);
  // Opening never cuts or creates: the cut comes with the first write-out.
  Entry entry;
  entry.owned = true;
  entry.handle = ::CreateFileA(path.c_str(), wanted.desired, wanted.share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (entry.handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      if (std::optional<uint16_t> own = own_sharing_conflict(path)) return *own;
    }
    return fail(error, {WindowsOperation::Open});
  }
  return add_handle(entry);
}

// The attributes are not kept: the tool creates normal files only.
DosResult<uint16_t> WindowsPlatform::create_file(std::string_view name, uint16_t /*attributes*/) {
  if (names_missing_drive(name)) return refuse(dos_error::PATH_NOT_FOUND);
  const SplitName split = split_name(name);
  DosDevice device{};
  if (is_dos_device_name(split.last, &device)) {
    if (!directory_exists(split.directory)) return refuse(dos_error::PATH_NOT_FOUND);
    return open_device(device, open_access::WRITE_ONLY);
  }
  if (split.last.empty()) return refuse(dos_error::ACCESS_DENIED);
  // An existing file keeps the name it has; a new one gets the last
  // component in lower case, as the POSIX host makes it.
  std::string path = split.directory;
  std::transform(split.last.begin(), split.last.end(), std::back_inserter(path), ascii_lower);
  Entry entry;
  entry.owned = true;
  entry.handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (entry.handle == INVALID_HANDLE_VALUE) {
    return fail(::GetLastError(), {WindowsOperation::Create});
  }
  return add_handle(entry);
}

}  // namespace tandifex
