// PosixPlatform's own work: the table of open handles and what fills it
// (opening and creating with the sharing lock, the devices, the current
// directory), the console's handle information and the program's end. The
// reads, writes and closes of the handles are in posix_handles.cc; the jobs
// that share no handle (names, the terminal, the errno table, the serial
// line, read-ahead, write-behind) have files of their own.
#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "platform/ascii.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_io.h"

namespace tandifex {

using posix_files::identity_of;
using posix_io::open_retrying;

namespace {

constexpr uint16_t INVALID_ACCESS_CODE = 0x0C;
constexpr uint16_t INVALID_DATA = 0x0D;
// The access code's own bits in 3Dh's AL; the sharing bits above them are
// compatibility sharing's, which every open here keeps.
constexpr uint8_t ACCESS_BITS = 0x07;
constexpr uint8_t READ_WRITE = 0x02;

// Opens `path` for writing, creating it when it is missing, but never
// through a symbolic link whose target is missing: that would make a file
// the user never named, somewhere else. A link to a file that exists is
// written through. The create itself does not follow a link (O_NOFOLLOW),
// and the open that follows one does not create, so a link changed meanwhile
// cannot slip a file in between.
int create_without_dangling_links(const std::string& path) {
  constexpr int CREATE = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY;
  // A link taken away between the calls is tried once more, as the name
  // it left.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = open_retrying(path.c_str(), CREATE | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != ELOOP) return fd;
    fd = open_retrying(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || errno != ENOENT) return fd;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) break;
  }
  // Refused as DOS refuses a create it may not make.
  errno = EACCES;
  return -1;
}

std::optional<std::string> working_directory() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  return path;
}

int host_flags(uint8_t access) {
  switch (access) {
    case open_access::READ_ONLY:
      return O_RDONLY;
    case open_access::WRITE_ONLY:
      return O_WRONLY;
    default:
      return O_RDWR;
  }
}

// The answer of a lock that another open file holds in the way.
bool is_lock_conflict(int error) {
  return error == EAGAIN || error == EACCES || error == EWOULDBLOCK;
}

}  // namespace

PosixPlatform::PosixPlatform() : HostBase(make_posix_serial_line, host_serial_port_address) {
  standard_error_open_ = ::fcntl(STDERR_FILENO, F_GETFD) != -1;
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  struct stat status {};
  if (::stat("/dev/null", &status) == 0 && S_ISCHR(status.st_mode)) null_device_ = status.st_rdev;
}

// ---- Program end -------------------------------------------------------------

void PosixPlatform::terminate(uint8_t exit_code) {
  const uint8_t status = settle_host_buffers(exit_code);
  write_error_line();
  std::_Exit(status);
}

void PosixPlatform::terminate_without_code() {
  std::_Exit(settle_host_buffers(0));
}

void PosixPlatform::write_error_line() {
  const std::string_view line = error_line_ending_with("\n");
  if (line.empty() || !standard_error_open_) return;
  (void)posix_io::write_all(STDERR_FILENO, line.data(), line.size());
}

uint8_t PosixPlatform::settle_host_buffers(uint8_t exit_code) {
  // A failure here has no DOS call left to be answered to; the exit status
  // says it instead, as the device I/O error it would have raised.
  constexpr uint8_t DEVICE_IO_ERROR_STATUS = 57;
  for (auto& [handle, file] : open_files_) {
    if (file.write_behind && file.write_behind->finish() != 0 && exit_code == 0) {
      exit_code = DEVICE_IO_ERROR_STATUS;
    }
    if (file.read_ahead) file.read_ahead->give_back();
  }
  return exit_code;
}

// ---- Console --------------------------------------------------------------

DosResult<uint16_t> PosixPlatform::device_information(uint16_t handle) {
  // A file, a pipe or a socket the host opened answers from what the open
  // found.
  if (const auto file = open_files_.find(handle);
      file != open_files_.end() && file->second.character_device == false) {
    return file->second.console ? device_info::CHARACTER_DEVICE : uint16_t{0};
  }
  struct stat status {};
  if (::fstat(handle, &status) != 0) return fail(errno, {HostOperation::Other});
  // Files, pipes and sockets answer as a disk file does, except when they
  // were opened as CON.
  if (!S_ISCHR(status.st_mode)) {
    const auto file = open_files_.find(handle);
    const bool console = file != open_files_.end() && file->second.console;
    return console ? device_info::CHARACTER_DEVICE : uint16_t{0};
  }
  if (::isatty(handle) != 0) {
    return static_cast<uint16_t>(device_info::CHARACTER_DEVICE | device_info::CONSOLE_INPUT |
                                 device_info::CONSOLE_OUTPUT);
  }
  if (null_device_ && status.st_rdev == *null_device_) {
    return static_cast<uint16_t>(device_info::CHARACTER_DEVICE | device_info::NUL_DEVICE);
  }
  return device_info::CHARACTER_DEVICE;
}

DosStatus PosixPlatform::set_device_information(uint16_t handle, uint16_t information) {
  // DOS takes no high byte here: the word is data it cannot use.
  if ((information & 0xFF00) != 0) return refuse(INVALID_DATA);
  // Raw and cooked mode mean nothing to a host device: bytes pass unchanged.
  if (::fcntl(handle, F_GETFD) < 0) return fail(errno, {HostOperation::Other});
  return Done{};
}

void PosixPlatform::direct_console_output(uint8_t byte) {
  PosixTerminal::write(std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

// ---- Drives, directories and files ---------------------------------------

HostErrorAnswer PosixPlatform::answer_for(int error, const HostErrorContext& context) {
  HostErrorAnswer answer = dos_answer_for_errno(error, context);
  if (!answer.short_write) set_extended_error(answer.extended);
  return answer;
}

DosFault PosixPlatform::fail(int error, const HostErrorContext& context) {
  return answer_for(error, context).fault;
}

DosResult<uint16_t> PosixPlatform::handle_for(int fd, OpenFile file) {
  if (fd > 0xFFFF) {
    ::close(fd);
    return refuse(dos_error::TOO_MANY_OPEN_FILES);
  }
  const auto handle = static_cast<uint16_t>(fd);
  last_read_ahead_ = &no_read_ahead_;
  last_write_behind_ = nullptr;
  open_files_[handle] = std::move(file);
  return handle;
}

DosResult<std::string> PosixPlatform::current_directory(uint8_t drive_number) {
  if (drive_number != 0 && drive_number != 3) return refuse(dos_error::INVALID_DRIVE);
  try {
    std::optional<std::string> path = working_directory();
    if (!path) return fail(errno, {HostOperation::CurrentDirectory});
    std::string directory = path->substr(1);
    for (char& c : directory) c = c == '/' ? '\\' : ascii_upper(c);
    return directory;
  } catch (const std::bad_alloc&) {
    return refuse(dos_error::NOT_ENOUGH_MEMORY);
  }
}

DosResult<HostName> PosixPlatform::map_name(std::string_view name, NameUse use) {
  std::optional<std::string> working = working_directory();
  if (!working) return fail(errno, {HostOperation::CurrentDirectory});
  HostName host = map_dos_name(name, use, *working);
  if (host.error != 0) return fail(host.error, {HostOperation::Open, host.at_last_component});
  return host;
}

bool PosixPlatform::is_character_device(uint16_t handle) const {
  if (const auto file = open_files_.find(handle);
      file != open_files_.end() && file->second.character_device.has_value()) {
    return *file->second.character_device;
  }
  return posix_files::is_character_device(handle);
}

bool PosixPlatform::holds_file(const FileIdentity& identity) const {
  return std::any_of(open_files_.begin(), open_files_.end(),
                     [&](const auto& open) { return open.second.identity == identity; });
}

DosStatus PosixPlatform::take_sharing_lock(int fd, bool exclusive) {
  struct flock lock {};
  lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  // A lock on the open file, not the process: a second open of the same
  // file, in this process or another, meets it.
  int result = ::fcntl(fd, F_OFD_SETLK, &lock);
  if (result != 0 && errno == EINVAL) {
    result = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  }
  if (result == 0) return Done{};
  const int error = errno;
  if (!is_lock_conflict(error)) {
    // A file system that keeps no locks (some network and FUSE ones) leaves
    // the file unguarded rather than unusable.
    return Done{};
  }
  // This process's own opens of one file never exclude each other, as under
  // DOS; what to make of a file opened twice is the caller's to decide.
  if (std::optional<FileIdentity> identity = identity_of(fd); identity && holds_file(*identity)) {
    return Done{};
  }
  return refuse(dos_error::ACCESS_DENIED, dos_error::SHARING_VIOLATION);
}

DosResult<uint16_t> PosixPlatform::open_device(DosDevice device, int flags) {
  int fd;
  HostOperation operation = HostOperation::OpenDevice;
  OpenFile file;
  file.access = flags == O_RDONLY   ? open_access::READ_ONLY
                : flags == O_WRONLY ? open_access::WRITE_ONLY
                                    : READ_WRITE;
  if (device == DosDevice::Con) {
    // Standard input for reading, standard output for writing.
    const int standard = flags == O_RDONLY ? STDIN_FILENO : STDOUT_FILENO;
    fd = ::fcntl(standard, F_DUPFD_CLOEXEC, 3);
    operation = HostOperation::Other;
    file.console = true;
    file.typed = flags == O_RDONLY && ::isatty(standard) != 0;
  } else if (device == DosDevice::Nul) {
    fd = open_retrying("/dev/null", flags | O_CLOEXEC);
  } else {
    // Without O_NONBLOCK opening a serial line waits for its carrier.
    fd = open_retrying(host_device_path(device).c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (fd < 0) return fail(errno, {operation});
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  if (known) file.describe(status);
  // CON has a one-byte buffer: from a pipe or a file it is read in blocks
  // all the same. A terminal or another device is read as asked.
  if (file.console && flags == O_RDONLY && known &&
      (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISREG(status.st_mode))) {
    file.read_ahead = std::make_unique<ReadAhead>(fd);
  }
  return handle_for(fd, std::move(file));
}

DosResult<uint16_t> PosixPlatform::open_file(std::string_view name, uint8_t access) {
  try {
    return open_mapped(name, access);
  } catch (const std::bad_alloc&) {
    return refuse(dos_error::NOT_ENOUGH_MEMORY);
  }
}

DosResult<uint16_t> PosixPlatform::open_mapped(std::string_view name, uint8_t access) {
  access &= ACCESS_BITS;
  if (access > READ_WRITE) return refuse(INVALID_ACCESS_CODE);
  const int flags = host_flags(access);
  DosResult<HostName> host =
      map_name(name, access == open_access::READ_ONLY ? NameUse::Read : NameUse::Write);
  if (!host.ok()) return host.fault();
  if (host.value().device) return open_device(*host.value().device, flags);
  // Opening never cuts or creates: the cut comes with the first write-out.
  const int fd = open_retrying(host.value().path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errno, {HostOperation::Open, true});
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  if (known && S_ISDIR(status.st_mode)) {
    ::close(fd);
    return refuse(dos_error::ACCESS_DENIED);
  }
  if (S_ISREG(status.st_mode)) {
    const DosStatus locked = take_sharing_lock(fd, access != open_access::READ_ONLY);
    if (!locked.ok()) {
      ::close(fd);
      return locked.fault();
    }
  }
  OpenFile file;
  file.access = access;
  if (known) file.describe(status);
  // A regular file being read is read in large blocks; devices and pipes
  // are read as they come.
  if (access == open_access::READ_ONLY && S_ISREG(status.st_mode)) {
    file.read_ahead = std::make_unique<ReadAhead>(fd);
  }
  if (access == open_access::WRITE_ONLY && S_ISREG(status.st_mode)) {
    file.write_behind = std::make_unique<WriteBehind>(
        fd, WriteBehind::BLOCK_SIZE, WriteBehind::RESERVE_STEP, *write_behind_calls_);
  }
  return handle_for(fd, std::move(file));
}

// The attributes are not kept: the tool creates normal files only.
DosResult<uint16_t> PosixPlatform::create_file(std::string_view name, uint16_t /*attributes*/) {
  try {
    return create_mapped(name);
  } catch (const std::bad_alloc&) {
    return refuse(dos_error::NOT_ENOUGH_MEMORY);
  }
}

DosResult<uint16_t> PosixPlatform::create_mapped(std::string_view name) {
  DosResult<HostName> host = map_name(name, NameUse::Create);
  if (!host.ok()) return host.fault();
  if (host.value().device) return open_device(*host.value().device, O_WRONLY);
  const std::string& path = host.value().path;
  if (path.empty() || path.back() == '/') return refuse(dos_error::ACCESS_DENIED);
  // The file is cut only once it is held: a file another run is writing
  // keeps every byte of it.
  const int fd = create_without_dangling_links(path);
  if (fd < 0) return fail(errno, {HostOperation::Open, true});
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  if (known && S_ISREG(status.st_mode)) {
    if (!take_sharing_lock(fd, true).ok()) {
      // DOS meets a sharing violation in creating through its critical-error
      // handler, with the violation as the extended error.
      ::close(fd);
      set_extended_error(dos_error::SHARING_VIOLATION);
      return DosFault::critical(critical_error::GENERAL_FAILURE, false,
                                dos_error::SHARING_VIOLATION);
    }
    if (posix_io::set_length_retrying(fd, 0) != 0) {
      const int error = errno;
      ::close(fd);
      return fail(error, {HostOperation::Open, true});
    }
  }
  OpenFile file;
  file.access = open_access::WRITE_ONLY;
  if (known) file.describe(status);
  if (S_ISREG(status.st_mode)) {
    file.write_behind = std::make_unique<WriteBehind>(
        fd, WriteBehind::BLOCK_SIZE, WriteBehind::RESERVE_STEP, *write_behind_calls_);
  }
  return handle_for(fd, std::move(file));
}

}  // namespace tandifex
