/*
 * Plays one case against a machine and stops at the first difference from DOS's answers. run_case
 * builds a Run, whose go() applies the set-up and then carries out the steps through the machine's
 * Platform. Each call's result goes first through answered(), which settles success or fault, and
 * then, where there is something to compare, through value_is() or bytes_are(). Handles are kept
 * by slot between steps, so order matters. Whichever check fails writes its reason into the
 * Outcome through Text.
 */
#include "support/contract_runner.h"

namespace tandifex::contract {
namespace {

// A message built into an Outcome's fixed buffer; what does not fit is cut.
class Text {
 public:
  // A new Text starts at the front of the buffer and overwrites an earlier message, so one message
  // is built in one chain.
  explicit Text(Outcome& outcome) : out_(outcome.what) {}
  Text& add(const char* text) {
    // The + 1 keeps the last byte for the terminator. A null `text` adds nothing, and the buffer
    // is still terminated.
    while (text != nullptr && *text != '\0' && used_ + 1 < sizeof(Outcome::what)) {
      out_[used_++] = *text++;
    }
    out_[used_] = '\0';
    return *this;
  }
  // Digits come out lowest first and are then turned round: 32 gives '0', '2' and becomes "20h".
  // The do loop makes 0 print as "0h". Eight digits, the 'h' and the terminator fill text[10]
  // exactly.
  Text& hex(unsigned value) {
    char digits[8];
    int n = 0;
    do {
      digits[n++] = "0123456789ABCDEF"[value % 16];
      value /= 16;
    } while (value != 0 && n < 8);
    char text[10];
    int i = 0;
    while (n > 0) text[i++] = digits[--n];
    text[i++] = 'h';
    text[i] = '\0';
    return add(text);
  }

 private:
  char* out_;
  std::size_t used_ = 0;
};

constexpr std::size_t NAME_SIZE = 260;
constexpr std::size_t CONTENTS_SIZE = 512;
// Stands for a slot with no handle yet and for NO_SUCH_HANDLE, so it must be a number the machines
// do not hand out.
constexpr uint16_t UNKNOWN_HANDLE = 0xFFF0;

// True only when bytes and text end together. Against "abc", 2 bytes "ab" fail at the last line
// because 'c' is left over, and a fourth byte fails in the loop, which stops at the terminator and
// so never reads past the text. `text` must not be null.
bool same_text(const std::byte* bytes, std::size_t count, const char* text) {
  std::size_t i = 0;
  for (; i < count; ++i) {
    if (text[i] == '\0' || static_cast<char>(bytes[i]) != text[i]) return false;
  }
  return text[i] == '\0';
}

std::size_t text_length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

class Run {
 public:
  Run(const Case& c, Machine& machine) : case_(c), machine_(machine) {}

  Outcome go() {
    for (const SetUp& s : case_.set_up) {
      if (s.kind == SetUp::Kind::End) break;
      if (!set_up(s)) {
        Text(outcome_).add("the machine could not set up ").add(s.path);
        outcome_.passed = false;
        return outcome_;
      }
    }
    // The bound is tested before the step is read, so a case that fills all MAX_STEPS needs no End
    // entry.
    for (std::size_t i = 0; i < MAX_STEPS && case_.steps[i].call != Call::End; ++i) {
      if (!step(case_.steps[i])) {
        outcome_.passed = false;
        outcome_.step = static_cast<int>(i);
        return outcome_;
      }
    }
    return outcome_;
  }

 private:
  Platform& platform() { return machine_.platform(); }

  bool set_up(const SetUp& s) {
    switch (s.kind) {
      case SetUp::Kind::File:
        return machine_.put_file(s.path, s.bytes);
      case SetUp::Kind::Directory:
        return machine_.make_directory(s.path);
      case SetUp::Kind::HeldForReading:
        return machine_.hold_elsewhere(s.path, false);
      case SetUp::Kind::HeldForWriting:
        return machine_.hold_elsewhere(s.path, true);
      case SetUp::Kind::StandardInput:
        return machine_.standard_input_from(s.path);
      case SetUp::Kind::End:
        break;
    }
    return true;
  }

  // The machine's full DOS name for a case's name.
  const char* dos_name(const char* name) {
    std::size_t n = 0;
    auto add = [&](const char* text) {
      while (*text != '\0' && n + 1 < NAME_SIZE) name_[n++] = *text++;
    };
    // Only the '?' is replaced: with Q as the missing drive, "?:\A.CFG" becomes "Q:\A.CFG". The
    // result lives in name_ and lasts until the next call.
    if (name[0] == '?' && name[1] == ':') {
      name_[n++] = machine_.missing_drive();
      add(name + 1);
    } else {
      add(machine_.dos_prefix());
      add(name);
    }
    name_[n] = '\0';
    return name_;
  }

  uint16_t handle(uint8_t slot) const {
    return slot == NO_SUCH_HANDLE || slot >= SLOTS ? UNKNOWN_HANDLE : handles_[slot];
  }

  // Whether `result` answers as `answer` says; a value is compared by the
  // caller, which knows what it means.
  template <typename T>
  bool answered(const DosResult<T>& result, const Answer& answer) {
    // Where a value is expected any success will do here; only a fault is reported.
    if (answer.kind == Answer::Kind::Value) {
      if (result.ok()) return true;
      const DosFault& f = result.fault();
      Text(outcome_)
          .add(f.kind == DosFault::Kind::Critical ? "critical error " : "refused with ")
          .hex(f.code)
          .add(", extended ")
          .hex(f.kind == DosFault::Kind::Critical ? f.extended : platform().extended_error());
      return false;
    }
    if (result.ok()) {
      Text(outcome_).add("answered, where DOS gives ").hex(answer.code);
      return false;
    }
    const DosFault& f = result.fault();
    const bool critical = answer.kind == Answer::Kind::Critical;
    const DosFault wanted =
        critical ? DosFault::critical(answer.code, answer.character_device, answer.extended)
                 : DosFault::refused(answer.code);
    // Asked before any further platform call, because 59h speaks of the latest failure.
    const uint16_t extended = platform().extended_error();
    // Both must agree: the fault the call returned and, unless the case gives ANY_EXTENDED, what
    // 59h says.
    if (f == wanted && (answer.extended == ANY_EXTENDED || extended == answer.extended)) {
      return true;
    }
    Text(outcome_)
        .add(f.kind == DosFault::Kind::Critical ? "critical error " : "refused with ")
        .hex(f.code)
        .add(f.on_character_device ? " on a device" : "")
        .add(" (fault's extended ")
        .hex(f.extended)
        .add("), 59h ")
        .hex(extended)
        .add("; DOS gives ")
        .add(critical ? "critical error " : "")
        .hex(answer.code)
        .add(", extended ")
        .hex(answer.extended);
    return false;
  }

  bool value_is(unsigned got, unsigned wanted) {
    if (got == wanted) return true;
    Text(outcome_).add("answered ").hex(got).add(", where DOS answers ").hex(wanted);
    return false;
  }

  bool bytes_are(const std::byte* bytes, std::size_t count, const char* text) {
    if (same_text(bytes, count, text)) return true;
    Text(outcome_)
        .add("read ")
        .hex(static_cast<unsigned>(count))
        .add(" bytes, not \"")
        .add(text)
        .add("\"");
    return false;
  }

  bool step(const Step& s) {
    switch (s.call) {
      case Call::Open: {
        const DosResult<uint16_t> opened =
            platform().open_file(dos_name(s.name), static_cast<uint8_t>(s.number));
        // Only a successful open replaces the slot's handle, so a refusal that was expected does
        // not disturb it.
        if (opened.ok() && s.slot < SLOTS) handles_[s.slot] = opened.value();
        return answered(opened, s.answer);
      }
      case Call::Create: {
        const DosResult<uint16_t> created = platform().create_file(dos_name(s.name), 0);
        if (created.ok() && s.slot < SLOTS) handles_[s.slot] = created.value();
        return answered(created, s.answer);
      }
      case Call::Read: {
        const uint16_t count = s.number < CONTENTS_SIZE ? s.number : CONTENTS_SIZE;
        const DosResult<uint16_t> got = platform().read_handle(handle(s.slot), contents_, count);
        if (!answered(got, s.answer)) return false;
        // After an expected refusal there are no bytes, and the step's text is null, so the
        // comparison is passed over.
        return !got.ok() || bytes_are(contents_, got.value(), s.text);
      }
      case Call::Write: {
        const DosResult<uint16_t> written =
            platform().write_handle(handle(s.slot), reinterpret_cast<const std::byte*>(s.text),
                                    static_cast<uint16_t>(text_length(s.text)));
        if (!answered(written, s.answer)) return false;
        return !written.ok() || value_is(written.value(), s.answer.value);
      }
      case Call::Close:
        return answered(platform().close_handle(handle(s.slot)), s.answer);
      case Call::DeviceInformation: {
        const DosResult<uint16_t> information = platform().device_information(handle(s.slot));
        if (!answered(information, s.answer)) return false;
        return !information.ok() || value_is(information.value() & s.number, s.answer.value);
      }
      case Call::SetDeviceInformation:
        return answered(platform().set_device_information(handle(s.slot), s.number), s.answer);
      case Call::CurrentDirectory: {
        // Drives count from 1 for A, so a missing drive Q gives 16 + 1 = 17.
        const uint8_t drive = s.name != nullptr && s.name[0] == '?'
                                  ? static_cast<uint8_t>(machine_.missing_drive() - 'A' + 1)
                                  : static_cast<uint8_t>(s.number);
        return answered(platform().current_directory(drive), s.answer);
      }
      case Call::SameFile: {
        const std::optional<FileIdentity> one = platform().file_identity(handle(s.slot));
        const std::optional<FileIdentity> other =
            platform().file_identity(handle(static_cast<uint8_t>(s.number)));
        // Two empty optionals would compare equal, so a machine that gives no identity has to be
        // caught first.
        if (one.has_value() && one == other) return true;
        Text(outcome_).add(one.has_value() ? "two identities for one file"
                                           : "no identity for the file");
        return false;
      }
      case Call::ReadAll:
        return read_all(s);
      case Call::Holds:
        if (machine_.file_holds(s.name, s.text)) return true;
        Text(outcome_)
            .add(s.name)
            .add(s.text == nullptr ? " is there" : " does not hold \"")
            .add(s.text == nullptr ? "" : s.text)
            .add(s.text == nullptr ? "" : "\"");
        return false;
      case Call::End:
        break;
    }
    return true;
  }

  bool read_all(const Step& s) {
    const DosResult<uint16_t> opened = platform().open_file(dos_name(s.name), 0);
    // A default Answer is a plain Value, so each call of this step has to succeed.
    if (!answered(opened, Answer{})) return false;
    std::size_t held = 0;
    for (;;) {
      std::byte block[512];
      const DosResult<uint16_t> got = platform().read_handle(opened.value(), block, sizeof block);
      if (!answered(got, Answer{})) return false;
      if (got.value() == 0) break;
      // Reading goes on to the end of the file even when contents_ is full; only the first
      // CONTENTS_SIZE bytes are kept for the comparison.
      for (uint16_t i = 0; i < got.value() && held < CONTENTS_SIZE; ++i)
        contents_[held++] = block[i];
    }
    if (!answered(platform().close_handle(opened.value()), Answer{})) return false;
    return bytes_are(contents_, held, s.text);
  }

  const Case& case_;
  Machine& machine_;
  Outcome outcome_;
  // Not zero, which is standard input's handle under DOS: a step that uses an unopened slot would
  // then read real input.
  uint16_t handles_[SLOTS] = {UNKNOWN_HANDLE, UNKNOWN_HANDLE, UNKNOWN_HANDLE, UNKNOWN_HANDLE};
  char name_[NAME_SIZE] = {};
  std::byte contents_[CONTENTS_SIZE] = {};
};

}  // namespace

Outcome run_case(const Case& c, Machine& machine) {
  return Run(c, machine).go();
}

}  // namespace tandifex::contract
