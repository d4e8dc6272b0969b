// CONTRACT.COM: the platform contract's cases run on the DOS host itself,
// as DOS answers them, one line of result for each case on standard output:
// "PASS name", "FAIL name: step n: what went wrong", or "NOT name: why"
// for a case that is not this host's, and after the table one check of the
// DOS host's own in the same form. Each case gets a directory of its own,
// C:\CT\Cnnn\X, with X\WORK the current directory, as the table expects.
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_platform.h"
#include "support/contract_cases.h"
#include "support/contract_runner.h"

namespace tandifex::dos {
namespace {

constexpr std::size_t PATH_SIZE = 128;

uint16_t offset_of(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// A path built in a fixed buffer; what does not fit is cut.
struct Path {
  char text[PATH_SIZE] = {};
  std::size_t length = 0;
  Path& add(const char* more) {
    while (*more != '\0' && length + 1 < PATH_SIZE) text[length++] = *more++;
    text[length] = '\0';
    return *this;
  }
  Path& add_number(unsigned n) {
    const char digits[4] = {static_cast<char>('0' + n / 100 % 10),
                            static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10),
                            '\0'};
    return add(digits);
  }
};

bool make_directory_at(const char* dos_path) {
  const DosRegisters answer = dos_call({.ax = 0x3900, .dx = offset_of(dos_path)});
  // An existing directory is refused with 5: it is there all the same.
  return !answer.carry() || answer.ax == 5;
}

class DosContractMachine final : public contract::Machine {
 public:
  DosContractMachine(DosPlatform& platform, unsigned number) : platform_(platform) {
    root_.add("C:\\CT\\C").add_number(number);
    (void)make_directory_at("C:\\CT");
    (void)make_directory_at(root_.text);
    prefix_.add(root_.text).add("\\X\\");
    Path x;
    x.add(root_.text).add("\\X");
    (void)make_directory_at(x.text);
    x.add("\\WORK");
    (void)make_directory_at(x.text);
    (void)dos_call({.ax = 0x3B00, .dx = offset_of(x.text)});
  }

  ~DosContractMachine() override {
    if (saved_input_ != 0) {
      (void)dos_call({.ax = 0x4600, .bx = saved_input_, .cx = 0});
      (void)dos_call({.ax = 0x3E00, .bx = saved_input_});
    }
    (void)dos_call({.ax = 0x3B00, .dx = offset_of("C:\\")});
  }

  Platform& platform() override { return platform_; }
  const char* dos_prefix() override { return prefix_.text; }
  // DOSBox mounts C: alone.
  char missing_drive() override { return 'Q'; }

  bool put_file(const char* path, const char* bytes) override {
    Path name = host_path(path, true);
    const DosRegisters created = dos_call({.ax = 0x3C00, .cx = 0, .dx = offset_of(name.text)});
    if (created.carry()) return false;
    std::size_t length = 0;
    while (bytes[length] != '\0') ++length;
    const DosRegisters written = dos_call({.ax = 0x4000, .bx = created.ax,
                                           .cx = static_cast<uint16_t>(length),
                                           .dx = offset_of(bytes)});
    (void)dos_call({.ax = 0x3E00, .bx = created.ax});
    return !written.carry() && written.ax == length;
  }

  bool make_directory(const char* path) override {
    Path name = host_path(path, true);
    return make_directory_at(name.text);
  }

  // Another process holding a file needs SHARE and a second program; the
  // cases that ask for one are not this host's (main says so first).
  bool hold_elsewhere(const char*, bool) override { return false; }

  bool standard_input_from(const char* path) override {
    Path name = host_path(path, false);
    const DosRegisters opened = dos_call({.ax = 0x3D00, .dx = offset_of(name.text)});
    if (opened.carry()) return false;
    const DosRegisters saved = dos_call({.ax = 0x4500, .bx = 0});
    if (saved.carry()) return false;
    saved_input_ = saved.ax;
    const DosRegisters forced = dos_call({.ax = 0x4600, .bx = opened.ax, .cx = 0});
    (void)dos_call({.ax = 0x3E00, .bx = opened.ax});
    return !forced.carry();
  }

  bool file_holds(const char* path, const char* bytes) override {
    Path name = host_path(path, false);
    const DosRegisters opened = dos_call({.ax = 0x3D00, .dx = offset_of(name.text)});
    if (opened.carry()) return bytes == nullptr;
    // A device name opens the device in every directory ("sub/nul.cfg" is
    // NUL): no file of that name is there.
    const DosRegisters information = dos_call({.ax = 0x4400, .bx = opened.ax});
    if (!information.carry() && (information.dx & 0x0080) != 0) {
      (void)dos_call({.ax = 0x3E00, .bx = opened.ax});
      return bytes == nullptr;
    }
    if (bytes == nullptr) {
      (void)dos_call({.ax = 0x3E00, .bx = opened.ax});
      return false;
    }
    bool same = true;
    std::size_t at = 0;
    char block[64];
    for (;;) {
      const DosRegisters got =
          dos_call({.ax = 0x3F00, .bx = opened.ax, .cx = sizeof block, .dx = offset_of(block)});
      if (got.carry()) {
        same = false;
        break;
      }
      if (got.ax == 0) break;
      for (uint16_t i = 0; i < got.ax; ++i) {
        if (bytes[at] == '\0' || bytes[at] != block[i]) same = false;
        if (bytes[at] != '\0') ++at;
      }
    }
    (void)dos_call({.ax = 0x3E00, .bx = opened.ax});
    return same && bytes[at] == '\0';
  }

 private:
  // A set-up path ("work/a.cfg") as this machine's DOS name, its directories
  // made on the way when `making`.
  Path host_path(const char* path, bool making) {
    Path name;
    name.add(root_.text).add("\\X\\");
    for (const char* p = path; *p != '\0'; ++p) {
      if (*p == '/') {
        if (making) (void)make_directory_at(name.add("").text);
        name.add("\\");
        continue;
      }
      const char c = (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
      const char one[2] = {c, '\0'};
      name.add(one);
    }
    return name;
  }

  DosPlatform& platform_;
  Path root_;
  Path prefix_;
  uint16_t saved_input_ = 0;
};

void say(DosPlatform& platform, const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  (void)platform.write_handle(1, reinterpret_cast<const std::byte*>(text),
                              static_cast<uint16_t>(length));
}

// Beside the table, the DOS host's own: a segment of 0 given to a call is
// the call's, as when a vector that was 0000:0000 is put back, not a sign
// to use the data segment. Vector 66h is one DOS leaves to programs.
void check_segment_zero(DosPlatform& platform) {
  constexpr uint8_t USER_VECTOR = 0x66;
  constexpr uint32_t IN_SEGMENT_ZERO = 0x00001234;
  const uint32_t was = platform.interrupt_vector(USER_VECTOR);
  platform.set_interrupt_vector(USER_VECTOR, IN_SEGMENT_ZERO);
  const bool kept = platform.interrupt_vector(USER_VECTOR) == IN_SEGMENT_ZERO;
  platform.set_interrupt_vector(USER_VECTOR, was);
  say(platform, kept ? "PASS SegmentZeroIsTheCallsOwn\r\n"
                     : "FAIL SegmentZeroIsTheCallsOwn: a vector set to 0000:1234 reads back "
                       "otherwise\r\n");
}

}  // namespace
}  // namespace tandifex::dos

extern "C" [[noreturn]] void dos_main() {
  using namespace tandifex;
  dos::DosPlatform platform;
  for (std::size_t i = 0; i < contract::CASE_COUNT; ++i) {
    const contract::Case& c = contract::CASES[i];
    if ((c.not_on & contract::machine::DOS) != 0) {
      dos::say(platform, "NOT ");
      dos::say(platform, c.name);
      dos::say(platform, ": ");
      dos::say(platform, c.why != nullptr ? c.why : "");
      dos::say(platform, "\r\n");
      continue;
    }
    contract::Outcome outcome;
    {
      dos::DosContractMachine machine(platform, static_cast<unsigned>(i));
      outcome = contract::run_case(c, machine);
    }
    dos::say(platform, outcome.passed ? "PASS " : "FAIL ");
    dos::say(platform, c.name);
    if (!outcome.passed) {
      char step[8] = {':', ' ', 's', 't', 'e', 'p', ' ', '\0'};
      dos::say(platform, step);
      const char number[4] = {static_cast<char>('0' + outcome.step / 10 % 10),
                              static_cast<char>('0' + outcome.step % 10), ':', '\0'};
      dos::say(platform, outcome.step < 0 ? "set-up:" : number);
      dos::say(platform, " ");
      dos::say(platform, outcome.what);
    }
    dos::say(platform, "\r\n");
  }
  dos::check_segment_zero(platform);
  // The last line tells a complete run from one that stopped on the way.
  dos::say(platform, "END\r\n");
  platform.terminate(0);
}
