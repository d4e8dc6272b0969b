#include "platform/host_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tandifex {
namespace {

constexpr uint16_t INVALID_FUNCTION = 0x01;
constexpr uint16_t INVALID_ACCESS_CODE = 0x0C;
// DOS 3 reports a critical error to 59h as 13h plus its code.
constexpr uint16_t CRITICAL_EXTENDED_BASE = 0x13;
// The top of conventional memory, as a segment: no block goes beyond it.
constexpr uint32_t MEMORY_TOP_SEGMENT = 0xA000;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string upper_case(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), upper);
  return result;
}

std::string lower_case(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), lower);
  return result;
}

std::string join_host_path(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool is_character_device(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A DOS name split for mapping: where the walk starts on the host, the
// directory components, and the last component (empty when the name ends in
// a separator, which names the directory itself).
struct DosPath {
  std::string start;
  std::vector<std::string_view> directories;
  std::string_view last;
};

// Answers nullopt for a drive other than C:, which names no drive here.
std::optional<DosPath> split_dos_name(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') {
    if (upper(name[0]) != 'C') return std::nullopt;
    name.remove_prefix(2);
  }
  bool rooted = !name.empty() && (name.front() == '\\' || name.front() == '/');
  if (rooted) name.remove_prefix(1);
  DosPath path{std::string(1, rooted ? '/' : '.'), {}, {}};
  for (;;) {
    std::size_t separator = name.find_first_of("\\/");
    if (separator == std::string_view::npos) {
      path.last = name;
      return path;
    }
    // Doubled separators are passed over, as the host passes over "//".
    if (separator > 0) path.directories.push_back(name.substr(0, separator));
    name.remove_prefix(separator + 1);
  }
}

// The entry of a host directory that a resolved component stands for: one
// whose name is the component with a to z read as A to Z, else one whose 8.3
// form is the component; of several, the first in byte order.
std::optional<std::string> find_entry(const std::string& directory, std::string_view component) {
  if (component.empty()) return std::nullopt;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    // A directory that may be searched but not listed still lets an entry be
    // reached by the spelling it was typed in, or the one the tool creates.
    if (errno == EACCES) {
      for (const std::string& spelling : {std::string(component), lower_case(component)}) {
        struct stat status {};
        if (::lstat(join_host_path(directory, spelling).c_str(), &status) == 0) return spelling;
      }
    }
    return std::nullopt;
  }
  std::optional<std::string> by_name;
  std::optional<std::string> by_short_form;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    if (upper_case(entry_name) == component) {
      if (!by_name || entry_name < *by_name) by_name = std::string(entry_name);
    } else if (!by_name) {
      std::optional<std::string> form = short_name_form(entry_name);
      if (form && *form == component && (!by_short_form || entry_name < *by_short_form)) {
        by_short_form = std::string(entry_name);
      }
    }
  }
  ::closedir(listing);
  return by_name ? by_name : by_short_form;
}

// The host directory that the directory components of a DOS name stand for;
// nullopt when one is missing or is not a directory.
std::optional<std::string> map_directories(const DosPath& path) {
  std::string host = path.start;
  for (std::string_view component : path.directories) {
    std::optional<std::string> entry = find_entry(host, component);
    if (!entry) return std::nullopt;
    host = join_host_path(host, *entry);
    struct stat status {};
    if (::stat(host.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  }
  return host;
}

// The terminal settings that flush_and_read_key() puts back, also when a
// signal ends the program while it waits.
struct termios saved_terminal {};

extern "C" void restore_terminal_and_reraise(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

constexpr int KEY_WAIT_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

}  // namespace

HostErrorAnswer dos_answer_for_errno(int error, const HostErrorContext& context) {
  auto refused = [](uint16_t code, uint16_t extended) {
    return HostErrorAnswer{false, DosFault::refused(code), extended};
  };
  auto critical = [](uint16_t code, bool on_character_device) {
    return HostErrorAnswer{false, DosFault::critical(code, on_character_device),
                           static_cast<uint16_t>(CRITICAL_EXTENDED_BASE + code)};
  };
  const bool opening = context.operation == HostOperation::Open;
  const bool writing = context.operation == HostOperation::Write;
  switch (error) {
    case ENOENT:
    case ELOOP:
    case ENAMETOOLONG:
      if (context.operation == HostOperation::OpenDevice) {
        return critical(critical_error::UNKNOWN_UNIT, true);
      }
      if (opening) {
        uint16_t code = context.last_component ? dos_error::FILE_NOT_FOUND : dos_error::PATH_NOT_FOUND;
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
      return critical(critical_error::GENERAL_FAILURE,
                      opening || context.operation == HostOperation::OpenDevice ||
                          context.character_device);
    case ENXIO:
    case ENODEV:
      return critical(critical_error::UNKNOWN_UNIT,
                      opening || context.operation == HostOperation::OpenDevice ||
                          context.character_device);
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

std::string host_device_path(DosDevice device) {
  auto from_environment = [](const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return std::string(value != nullptr && *value != '\0' ? value : fallback);
  };
  switch (device) {
    case DosDevice::Aux:
    case DosDevice::Com1:
      return from_environment("TANDIFEX_COM1", "/dev/ttyS0");
    case DosDevice::Com2:
      return from_environment("TANDIFEX_COM2", "/dev/ttyS1");
    case DosDevice::Com3:
      return "/dev/ttyS2";
    case DosDevice::Com4:
      return "/dev/ttyS3";
    case DosDevice::Prn:
    case DosDevice::Lpt1:
      return "/dev/lp0";
    case DosDevice::Lpt2:
      return "/dev/lp1";
    case DosDevice::Lpt3:
      return "/dev/lp2";
    case DosDevice::Con:
      return "/dev/tty";
    case DosDevice::Nul:
      break;
  }
  return "/dev/null";
}

HostPlatform::HostPlatform() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  struct stat status {};
  if (::stat("/dev/null", &status) == 0 && S_ISCHR(status.st_mode)) null_device_ = status.st_rdev;
}

// ---- Memory and program end ----------------------------------------------

std::byte* HostPlatform::allocate(std::size_t bytes) {
  return static_cast<std::byte*>(std::malloc(bytes == 0 ? 1 : bytes));
}

void HostPlatform::release(std::byte* memory) { std::free(memory); }

DosResult<uint16_t> HostPlatform::allocate_block(uint16_t paragraphs) {
  // Segments are handed out upwards and never reused: the tool asks for a
  // block or two per run.
  uint32_t size = std::max<uint32_t>(paragraphs, 1);
  if (next_segment_ + size > MEMORY_TOP_SEGMENT) return refuse(dos_error::NOT_ENOUGH_MEMORY);
  auto* memory = static_cast<std::byte*>(std::malloc(size * 16));
  if (memory == nullptr) return refuse(dos_error::NOT_ENOUGH_MEMORY);
  auto segment = static_cast<uint16_t>(next_segment_);
  next_segment_ += size;
  blocks_[segment].reset(memory);
  return segment;
}

DosStatus HostPlatform::free_block(uint16_t segment) {
  if (blocks_.erase(segment) == 0) return refuse(dos_error::INVALID_BLOCK);
  return Done{};
}

std::byte* HostPlatform::block_memory(uint16_t segment) {
  auto block = blocks_.find(segment);
  return block == blocks_.end() ? nullptr : block->second.get();
}

void HostPlatform::terminate(uint8_t exit_code) { std::_Exit(settle_host_buffers(exit_code)); }

void HostPlatform::terminate_without_code() { std::_Exit(settle_host_buffers(0)); }

uint8_t HostPlatform::settle_host_buffers(uint8_t exit_code) {
  // A failure here has no DOS call left to be answered to; the exit status
  // says it instead, as the device I/O error it would have raised.
  constexpr uint8_t DEVICE_IO_ERROR_STATUS = 57;
  for (auto& [handle, behind] : write_behinds_) {
    if (behind->finish() != 0 && exit_code == 0) exit_code = DEVICE_IO_ERROR_STATUS;
  }
  for (auto& [handle, ahead] : read_aheads_) ahead->give_back();
  return exit_code;
}

// ---- Console --------------------------------------------------------------

DosResult<uint16_t> HostPlatform::device_information(uint16_t handle) {
  struct stat status {};
  if (::fstat(handle, &status) != 0) return fail(errno, {HostOperation::Other});
  // Files, pipes and sockets answer as a disk file does, except when they
  // were opened as CON.
  if (!S_ISCHR(status.st_mode)) {
    return console_handles_.count(handle) != 0 ? device_info::CHARACTER_DEVICE : uint16_t{0};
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

DosStatus HostPlatform::set_device_information(uint16_t handle, uint16_t information) {
  if ((information & 0xFF00) != 0) return refuse(INVALID_FUNCTION);
  // Raw and cooked mode mean nothing to a host device: bytes pass unchanged.
  if (::fcntl(handle, F_GETFD) < 0) return fail(errno, {HostOperation::Other});
  return Done{};
}

void HostPlatform::direct_console_output(uint8_t byte) {
  write_terminal(std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

uint8_t HostPlatform::flush_and_read_key() {
  bool terminal = ::tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
  struct sigaction previous[std::size(KEY_WAIT_SIGNALS)] {};
  if (terminal) {
    // A signal during the wait must not leave the terminal without echo.
    struct sigaction restore {};
    restore.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(KEY_WAIT_SIGNALS); ++i) {
      ::sigaction(KEY_WAIT_SIGNALS[i], nullptr, &previous[i]);
      if (previous[i].sa_handler == SIG_DFL) ::sigaction(KEY_WAIT_SIGNALS[i], &restore, nullptr);
    }
    struct termios raw = saved_terminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    ::tcflush(STDIN_FILENO, TCIFLUSH);
  }
  uint8_t key = 0;
  ssize_t got;
  do {
    got = ::read(STDIN_FILENO, &key, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) key = 0;
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    for (std::size_t i = 0; i < std::size(KEY_WAIT_SIGNALS); ++i) {
      if (previous[i].sa_handler == SIG_DFL) ::sigaction(KEY_WAIT_SIGNALS[i], &previous[i], nullptr);
    }
  }
  return key;
}

// ---- Screen -----------------------------------------------------------------
// The terminal is written in sequence: characters where the cursor stands,
// CR LF to go to the next row, CR to go back to column 0. Positions the
// terminal cannot be moved to without escape sequences are only recorded.

void HostPlatform::write_terminal(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

VideoState HostPlatform::video_state() {
  VideoState state;  // text mode 3, 80 by 25
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    if (size.ws_col > 0 && size.ws_col < 80) state.columns = 40;
    if (size.ws_row > 0) state.rows = static_cast<uint8_t>(std::min<unsigned>(size.ws_row, 255));
  }
  return state;
}

// A terminal has no modes to switch and must not be cleared; the cursor is
// taken home, as a mode switch leaves it, without writing anything.
void HostPlatform::set_video_mode(uint8_t /*mode*/) {
  cursor_row_ = 0;
  cursor_column_ = 0;
}

CursorState HostPlatform::cursor() {
  CursorState state;
  state.row = cursor_row_;
  state.column = cursor_column_;
  return state;
}

void HostPlatform::set_cursor_position(uint8_t row, uint8_t column) {
  if (row == cursor_row_ && column == cursor_column_) return;
  if (column == 0 && row == cursor_row_ + 1) {
    write_terminal("\r\n");
  } else if (column == 0 && row == cursor_row_) {
    write_terminal("\r");
  }
  cursor_row_ = row;
  cursor_column_ = column;
}

void HostPlatform::write_screen_cell(uint8_t row, uint8_t column, uint8_t character,
                                     uint8_t /*attribute*/) {
  write_terminal(std::string_view(reinterpret_cast<const char*>(&character), 1));
  cursor_row_ = row;
  cursor_column_ = static_cast<uint8_t>(column + 1);
}

// The terminal scrolls by itself when a line end is written on its last row;
// the cursor stays on the same row, at column 0.
void HostPlatform::scroll_up(uint8_t /*top*/, uint8_t /*bottom*/, uint8_t /*attribute*/) {
  write_terminal("\r\n");
  cursor_column_ = 0;
}

// ---- Drives, directories and files ---------------------------------------

DosFault HostPlatform::refuse(uint16_t code) { return refuse(code, code); }

DosFault HostPlatform::refuse(uint16_t code, uint16_t extended) {
  extended_error_ = extended;
  return DosFault::refused(code);
}

DosFault HostPlatform::fail(int error, const HostErrorContext& context) {
  HostErrorAnswer answer = dos_answer_for_errno(error, context);
  extended_error_ = answer.extended;
  return answer.fault;
}

DosResult<uint16_t> HostPlatform::handle_for(int fd) {
  if (fd > 0xFFFF) {
    ::close(fd);
    return refuse(dos_error::TOO_MANY_OPEN_FILES);
  }
  return static_cast<uint16_t>(fd);
}

DosResult<std::string> HostPlatform::current_directory(uint8_t drive_number) {
  if (drive_number != 0 && drive_number != 3) return refuse(dos_error::INVALID_DRIVE);
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return refuse(dos_error::PATH_NOT_FOUND);
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  std::string directory = upper_case(std::string_view(path).substr(1));
  std::replace(directory.begin(), directory.end(), '/', '\\');
  return directory;
}

DosResult<uint16_t> HostPlatform::open_device(DosDevice device, int flags) {
  last_read_ahead_ = nullptr;
  int fd;
  HostOperation operation = HostOperation::OpenDevice;
  if (device == DosDevice::Con) {
    // Standard input for reading, standard output for writing.
    fd = ::fcntl(flags == O_RDONLY ? STDIN_FILENO : STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    operation = HostOperation::Other;
  } else if (device == DosDevice::Nul) {
    fd = open_retrying("/dev/null", flags | O_CLOEXEC);
  } else {
    // Without O_NONBLOCK opening a serial line waits for its carrier.
    fd = open_retrying(host_device_path(device), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (fd < 0) return fail(errno, {operation});
  DosResult<uint16_t> handle = handle_for(fd);
  if (handle.ok() && device == DosDevice::Con) {
    console_handles_.insert(handle.value());
    // CON has a one-byte buffer: from a pipe or a file it is read in blocks
    // all the same. A terminal or another device is read as asked.
    struct stat status {};
    if (flags == O_RDONLY && ::fstat(fd, &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISREG(status.st_mode))) {
      read_aheads_[handle.value()] = std::make_unique<ReadAhead>(fd);
    }
  }
  return handle;
}

DosResult<uint16_t> HostPlatform::open_file(std::string_view name, uint8_t access) {
  if (access != open_access::READ_ONLY && access != open_access::WRITE_ONLY) {
    return refuse(INVALID_ACCESS_CODE);
  }
  const int flags = access == open_access::READ_ONLY ? O_RDONLY : O_WRONLY;
  std::optional<DosPath> path = split_dos_name(name);
  if (!path) return refuse(dos_error::PATH_NOT_FOUND);
  DosDevice device{};
  if (is_dos_device_name(path->last, &device)) return open_device(device, flags);
  std::optional<std::string> host = map_directories(*path);
  if (!host) return refuse(dos_error::PATH_NOT_FOUND);
  if (!path->last.empty()) {
    std::optional<std::string> entry = find_entry(*host, path->last);
    if (!entry) return refuse(dos_error::FILE_NOT_FOUND);
    *host = join_host_path(*host, *entry);
  }
  last_read_ahead_ = nullptr;
  // Opening never cuts or creates: the cut comes with the first write-out.
  int fd = open_retrying(*host, flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errno, {HostOperation::Open, true});
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd);
    return refuse(dos_error::ACCESS_DENIED);
  }
  DosResult<uint16_t> handle = handle_for(fd);
  // A regular file being read is read in large blocks; devices and pipes
  // are read as they come.
  if (handle.ok() && flags == O_RDONLY && S_ISREG(status.st_mode)) {
    read_aheads_[handle.value()] = std::make_unique<ReadAhead>(fd);
  }
  if (handle.ok() && flags == O_WRONLY && S_ISREG(status.st_mode)) {
    write_behinds_[handle.value()] = std::make_unique<WriteBehind>(
        fd, WriteBehind::BLOCK_SIZE, WriteBehind::RESERVE_STEP, *write_behind_calls_);
  }
  return handle;
}

// The attributes are not kept: the tool creates normal files only.
DosResult<uint16_t> HostPlatform::create_file(std::string_view name, uint16_t /*attributes*/) {
  std::optional<DosPath> path = split_dos_name(name);
  if (!path) return refuse(dos_error::PATH_NOT_FOUND);
  DosDevice device{};
  if (is_dos_device_name(path->last, &device)) return open_device(device, O_WRONLY);
  std::optional<std::string> host = map_directories(*path);
  if (!host) return refuse(dos_error::PATH_NOT_FOUND);
  if (path->last.empty()) return refuse(dos_error::ACCESS_DENIED);
  // An existing entry that the name stands for is cut; a new file gets the
  // name in lower case, as files are usually named on the host.
  std::optional<std::string> entry = find_entry(*host, path->last);
  *host = join_host_path(*host, entry ? *entry : lower_case(path->last));
  int fd = open_retrying(*host, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return fail(errno, {HostOperation::Open, true});
  DosResult<uint16_t> handle = handle_for(fd);
  struct stat status {};
  if (handle.ok() && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    write_behinds_[handle.value()] = std::make_unique<WriteBehind>(
        fd, WriteBehind::BLOCK_SIZE, WriteBehind::RESERVE_STEP, *write_behind_calls_);
  }
  return handle;
}

DosStatus HostPlatform::close_handle(uint16_t handle) {
  bool character_device = is_character_device(handle);
  console_handles_.erase(handle);
  last_read_ahead_ = nullptr;
  // What the program was told is written goes out before the close; a
  // failure then is the close's to report.
  int write_out_error = 0;
  if (auto behind = write_behinds_.find(handle); behind != write_behinds_.end()) {
    write_out_error = behind->second->finish();
    write_behinds_.erase(behind);
  }
  if (auto ahead = read_aheads_.find(handle); ahead != read_aheads_.end()) {
    ahead->second->give_back();
    read_aheads_.erase(ahead);
  }
  // After EINTR the descriptor is gone all the same on Linux.
  if (::close(handle) != 0 && errno != EINTR) {
    return fail(errno, {HostOperation::Close, false, character_device});
  }
  if (write_out_error != 0) return fail(write_out_error, {HostOperation::Close, false, false});
  return Done{};
}

namespace {
// The answer to a one-byte read, copied whole: built in place, its fields
// would be stored one by one and loaded back as a whole, a stall (failed
// store forwarding) that costs more than serving the byte.
const DosResult<uint16_t> ONE_BYTE_READ = uint16_t{1};
}  // namespace

DosResult<uint16_t> HostPlatform::read_handle(uint16_t handle, std::byte* into, uint16_t count) {
  // A CON read from a pipe comes one byte at a time: while the last
  // read-ahead has bytes for the same handle, nothing else is done.
  if (count == 1 && last_read_ahead_ != nullptr && last_read_handle_ == handle &&
      last_read_ahead_->take_byte(into)) {
    return ONE_BYTE_READ;
  }
  return read_handle_directly(handle, into, count);
}

DosResult<uint16_t> HostPlatform::read_handle_directly(uint16_t handle, std::byte* into,
                                                       uint16_t count) {
  if (count == 0) return uint16_t{0};
  if (last_read_ahead_ == nullptr || last_read_handle_ != handle) {
    auto ahead = read_aheads_.find(handle);
    last_read_ahead_ = ahead != read_aheads_.end() ? ahead->second.get() : nullptr;
    last_read_handle_ = handle;
  }
  ssize_t got;
  if (last_read_ahead_ != nullptr) {
    got = last_read_ahead_->read(into, count);
    if (got == 1) return ONE_BYTE_READ;
  } else {
    do {
      got = ::read(handle, into, count);
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0) {
    int error = errno;
    return fail(error, {HostOperation::Read, false, is_character_device(handle)});
  }
  return static_cast<uint16_t>(got);
}

DosResult<uint16_t> HostPlatform::write_handle(uint16_t handle, const std::byte* from,
                                               uint16_t count) {
  auto behind = write_behinds_.find(handle);
  if (behind != write_behinds_.end() && count != 0) {
    switch (behind->second->offer(from, count)) {
      case WriteBehind::Offer::Held:
        return count;
      case WriteBehind::Offer::Failed:
        return fail(behind->second->failure(), {HostOperation::Write, false, false});
      case WriteBehind::Offer::WriteThrough:
        break;
    }
  }
  if (count == 0) {
    // The cut comes after every byte written before it.
    if (behind != write_behinds_.end()) {
      if (int error = behind->second->write_out(); error != 0) {
        return fail(error, {HostOperation::Write, false, false});
      }
    }
    // DOS sets a file's length to its position; a device or a pipe has no
    // length to set.
    off_t position = ::lseek(handle, 0, SEEK_CUR);
    if (position < 0 || is_character_device(handle)) return uint16_t{0};
    int result;
    do {
      result = ::ftruncate(handle, position);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return fail(errno, {HostOperation::Write, false, false});
    if (behind != write_behinds_.end()) behind->second->length_set();
    return uint16_t{0};
  }
  uint16_t done = 0;
  while (done < count) {
    ssize_t written = ::write(handle, from + done, count - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      int error = written < 0 ? errno : ENOSPC;
      HostErrorAnswer answer =
          dos_answer_for_errno(error, {HostOperation::Write, false, is_character_device(handle)});
      if (answer.short_write) return done;
      extended_error_ = answer.extended;
      return answer.fault;
    }
    done = static_cast<uint16_t>(done + written);
  }
  return done;
}

std::optional<FileIdentity> HostPlatform::file_identity(uint16_t handle) {
  struct stat status {};
  if (::fstat(handle, &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

}  // namespace tandifex
