// The fault sweep: the whole program on the simulated machine, run once clean
// and then once for every platform call that can fail and every way it can
// fail there (transient, and persistent from that call on), checking after
// each run that
//   - the source is byte for byte as it was;
//   - stripped.cfg is untouched when the fault struck before its opening, and
//     otherwise holds a prefix of the clean output that ends where the bytes
//     the machine accepted end;
//   - the exit status is 0 exactly when the run was complete, and otherwise the
//     number that expected_error gives for that fault at that place;
//   - nothing is shown but failure reports of line 3000, at most one per
//     channel, and the key prompt only when it is due;
//   - every handle is closed, no memory is left allocated, and what the
//     start-up took over is put back.
//
// The expected numbers come from support/expected_errors.h, by the DOS answer
// and the place of the call in the clean run, not from the tool's own
// mapping, so that a wrong mapping in the tool shows up as a mismatch. The
// place of each call is read from the clean run's log: the names opened and
// created, and the handles they gave.
//
// The file is longer than most: the fault kinds, the sources, the reading
// of the call log and the checks of a run make one test, each part read
// against the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/expected_errors.h"
#include "support/run_program.h"
#include "support/simulated_machine.h"

namespace tandifex {
namespace {

// ---- The error numbers and texts the sweep expects --------------------------

constexpr uint8_t COMPLETE = 0;

const std::map<uint8_t, std::string>& error_texts() {
  static const std::map<uint8_t, std::string> texts = {
      {5, "Illegal function call"},  {7, "Out of memory"},
      {14, "Out of string space"},   {24, "Device timeout"},
      {25, "Device fault"},          {27, "Out of paper"},
      {53, "File not found"},        {57, "Device I/O error"},
      {61, "Disk full"},             {67, "Too many files"},
      {68, "Device unavailable"},    {70, "Permission denied"},
      {71, "Disk not ready"},        {72, "Disk-media error"},
      {75, "Path/File access error"}, {76, "Path not found"},
  };
  return texts;
}

const std::string REPORT_TAIL = " in line 3000 of module TANDIFEX at address 0F3C:0033\r\n";
const std::string KEY_PROMPT = "\r\nHit any key to return to system\r\n";

// ---- Fault kinds -------------------------------------------------------------

struct FaultKind {
  std::string label;
  enum class Effect { Fault, ShortWrite, NoMemory } effect = Effect::Fault;
  DosFault fault{};
  uint16_t extended = 0;  // the extended error 59h answers with a refusal
  bool short_write_half = false;  // ShortWrite: half the count, else nothing
};

FaultKind refusal(uint16_t code, uint16_t extended) {
  char label[40];
  std::snprintf(label, sizeof label, "refused %u ext %02Xh", code, extended);
  return {label, FaultKind::Effect::Fault, DosFault::refused(code), extended, false};
}

// Every DOS hardware error of the critical-error table, on a disk and on a
// character device, and a sharing and a lock violation reported with one.
std::vector<FaultKind> hardware_errors() {
  std::vector<FaultKind> kinds;
  for (const uint16_t code : std::initializer_list<uint16_t>{0x00, 0x01, 0x02, 0x07, 0x09, 0x0A, 0x0C}) {
    for (const bool character_device : {false, true}) {
      char label[40];
      std::snprintf(label, sizeof label, "critical %02Xh on %s", code,
                    character_device ? "device" : "disk");
      kinds.push_back({label, FaultKind::Effect::Fault,
                       DosFault::critical(code, character_device), 0, false});
    }
  }
  for (const uint16_t extended : std::initializer_list<uint16_t>{0x20, 0x21}) {
    char label[40];
    std::snprintf(label, sizeof label, "critical 0Ch ext %02Xh", extended);
    kinds.push_back({label, FaultKind::Effect::Fault,
                     DosFault::critical(0x0C, false, extended), 0, false});
  }
  return kinds;
}

std::vector<FaultKind> kinds_for(const CallRecord& call) {
  std::vector<FaultKind> kinds;
  switch (call.op) {
    case Operation::OpenFile:
    case Operation::CreateFile:
      for (const uint16_t code : std::initializer_list<uint16_t>{2, 3, 4}) kinds.push_back(refusal(code, code));
      for (const uint16_t extended : std::initializer_list<uint16_t>{0x05, 0x20, 0x21, 0x52}) kinds.push_back(refusal(5, extended));
      for (FaultKind& kind : hardware_errors()) kinds.push_back(kind);
      break;
    case Operation::ReadHandle:
    case Operation::WriteHandle:
    case Operation::CloseHandle:
      for (const uint16_t extended : std::initializer_list<uint16_t>{0x05, 0x20, 0x21}) kinds.push_back(refusal(5, extended));
      for (FaultKind& kind : hardware_errors()) kinds.push_back(kind);
      // A zero-length write (the cut) cannot come up short.
      if (call.op == Operation::WriteHandle && call.count > 0) {
        kinds.push_back({"short write of nothing", FaultKind::Effect::ShortWrite, {}, 0, false});
        if (call.count > 1) {
          kinds.push_back({"short write of half", FaultKind::Effect::ShortWrite, {}, 0, true});
        }
      }
      break;
    case Operation::Allocate:
      kinds.push_back({"no memory", FaultKind::Effect::NoMemory, {}, 0, false});
      break;
    case Operation::DeviceInformation:
    case Operation::SetDeviceInformation:
      kinds.push_back(refusal(1, 1));
      break;
    case Operation::CurrentDirectory:
      kinds.push_back(refusal(0x0F, 0x0F));
      break;
    default:
      break;
  }
  return kinds;
}

// Where a call stands in the clean run; decides which table applies.
enum class Place {
  ConsoleTest,     // device_information on handle 0 or 1 at start-up
  Resolve,         // current_directory while a name is resolved
  OpenSource,      // open_file of the source
  OpenOutput,      // the first open_file of stripped.cfg
  CreateOutput,    // create_file of a missing stripped.cfg
  CloseCreated,    // the close of the new handle right after it
  ReopenOutput,    // the open_file after that close
  ChannelRecord,   // allocate for a channel's record and buffer
  DeviceInfo,      // 44h/00h or 44h/01h on an opened handle
  Read,            // read_handle of the source
  LineMemory,      // allocate while a line is assembled
  Write,           // write_handle on stripped.cfg
  Close,           // close_handle of a channel
  Other,
};

struct Annotated {
  CallRecord call;
  std::size_t nth = 0;  // its place among the calls of its operation, from 1
  Place place = Place::Other;
  bool on_character_device = false;  // the handle is a character device
  bool in_end_program = false;        // made while end_program closes (trap taken)
  bool output_opened = false;         // the opening of stripped.cfg had begun
  std::size_t output_offset = 0;      // Write: output bytes accepted before it
};

// ---- The sources -------------------------------------------------------------------

struct Source {
  std::string label;
  std::string argument;  // what is typed after TANDIFEX
  std::string file;      // the source's full DOS name, or empty for a device
  std::string bytes;
  std::string standard_input;  // for CON as the source
  // The last lines are dropped, so the pass ends by reading past the end and
  // end_program writes out the last buffer.
  bool ends_in_dropped_lines = false;
  bool redirected_subset = false;  // swept with standard output redirected, and under DOS 2
};

std::string kept_lines(std::size_t total, char fill) {
  // Lines of 62 bytes and CR LF, then one that makes up the rest.
  std::string text;
  while (total - text.size() >= 64 + 5) text += std::string(62, fill) + "\r\n";
  text += std::string(total - text.size() - 2, fill) + "\r\n";
  return text;
}

std::vector<Source> sources() {
  std::vector<Source> list;
  {
    Source s{"typical configuration", "LYNX.CFG", "C:\\LYNX\\LYNX.CFG", "", "", false, true};
    for (int i = 0; i < 36; ++i) {
      const std::string n = std::to_string(i);
      s.bytes += "# The setting number " + n + " and what it does for lynx\r\n";
      if (i % 5 == 0) s.bytes += "\r\n#\r\n";
      s.bytes += "SETTING_" + n + ":value-" + n + "\r\n";
      if (i % 9 == 0) s.bytes += "ok\r\n   \r\n";
    }
    s.bytes += "STARTFILE:http://lynx.invalid/start.html\r\n";
    list.push_back(s);
  }
  {
    Source s{"ends in comments", "LYNX.CFG", "C:\\LYNX\\LYNX.CFG", "", "", true, true};
    s.bytes = "# lynx\r\n" + kept_lines(700, 'k') + "#\r\n# the end\r\n\r\n";
    list.push_back(s);
  }
  list.push_back({"empty", "LYNX.CFG", "C:\\LYNX\\LYNX.CFG", "", "", false, false});
  list.push_back({"a 20,000-byte line", "LONG.CFG", "C:\\LYNX\\LONG.CFG",
                  "# one long line\r\n" + std::string(20000, 'L') + "\r\n", "", false, false});
  list.push_back({"512 kept bytes", "LYNX.CFG", "C:\\LYNX\\LYNX.CFG",
                  kept_lines(512, 'a') + "# after\r\n", "", true, false});
  list.push_back({"513 kept bytes", "LYNX.CFG", "C:\\LYNX\\LYNX.CFG",
                  kept_lines(508, 'b') + "#\r\nabc\r\n", "", false, true});
  // A character device as the source: one byte per read, and the switch to
  // raw mode (44h/01h) that only a device gets.
  list.push_back({"CON as the source", "CON", "", "", "abc\r\n#x\r\nsetting:1\r\nzz", true, false});
  return list;
}

// ---- One run --------------------------------------------------------------------------

constexpr const char* OUTPUT_NAME = "C:\\LYNX\\STRIPPED.CFG";

struct Setting {
  const Source* source = nullptr;
  std::optional<std::string> old_output;  // stripped.cfg before the run
  bool output_console = true;
  bool dos2 = false;  // DOS 2.10: no extended error to ask for
};

struct Outcome {
  ProgramRun run;
  std::optional<std::string> output;
  std::optional<std::string> source_after;
  std::string console;
  std::string standard_output;
  std::size_t key_waits = 0;
  std::size_t faults_fired = 0;
  std::size_t screen_writes = 0;
  std::size_t disk_resets = 0;
  std::set<uint16_t> left_open;   // handles open on the machine, faulted closes aside
  std::size_t outstanding_allocations = 0;
  bool put_back = false;
  std::vector<CallRecord> calls;
};

void prepare(SimulatedMachine& machine, const Setting& setting) {
  machine.set_current_directory('C', "LYNX");
  if (!setting.source->file.empty()) machine.put_file(setting.source->file, setting.source->bytes);
  if (!setting.source->standard_input.empty()) {
    machine.set_standard_input_bytes(setting.source->standard_input);
  }
  if (setting.old_output) machine.put_file(OUTPUT_NAME, *setting.old_output);
  machine.set_standard_output_console(setting.output_console);
  if (setting.dos2) machine.set_dos_version(2, 10);
}

bool taken_over_state_put_back(const TakenOverState& before, const TakenOverState& after) {
  // The copy of the timer vector at 0000:0512 stays in low memory, as it did
  // on DOS.
  return after.vectors == before.vectors && after.break_check == before.break_check &&
         after.cursor_shape == before.cursor_shape && after.timer_masked == before.timer_masked;
}

template <typename Arm>
Outcome run_once(const Setting& setting, Arm arm) {
  SimulatedMachine machine;
  prepare(machine, setting);
  const TakenOverState before = machine.taken_over_state();
  arm(machine);
  Outcome outcome;
  outcome.run = run_tandifex(machine, {setting.source->argument});
  outcome.output = machine.file_bytes(OUTPUT_NAME);
  if (!setting.source->file.empty()) outcome.source_after = machine.file_bytes(setting.source->file);
  outcome.console = machine.console_bytes();
  outcome.standard_output = machine.standard_output();
  outcome.key_waits = machine.key_waits();
  outcome.faults_fired = machine.faults_fired();
  outcome.screen_writes = machine.count_of(Operation::WriteScreenCell);
  outcome.disk_resets = machine.disk_resets();
  // A close that the machine answered with a fault leaves its handle open
  // there; the tool has let go of it, as it must on DOS.
  std::set<uint16_t> faulted_closes;
  for (const CallRecord& call : machine.calls()) {
    if (call.op == Operation::CloseHandle && call.injected) faulted_closes.insert(call.handle);
  }
  for (const uint16_t handle : machine.open_handles()) {
    if (faulted_closes.count(handle) == 0) outcome.left_open.insert(handle);
  }
  outcome.outstanding_allocations = machine.outstanding_allocations();
  outcome.put_back = taken_over_state_put_back(before, machine.taken_over_state());
  outcome.calls = machine.calls();
  return outcome;
}

// Walks the clean run's log and names the place of every call, by what the
// log says of it: the names opened and created, the handles they gave, and
// the handle each later call is on. Only an allocation has neither: the
// channel's record is the one asked for while a handle is open and not yet
// described (44h/00h), any other is a line's memory.
std::vector<Annotated> annotate(const std::vector<CallRecord>& calls, const Source& source) {
  std::vector<Annotated> out;
  std::array<std::size_t, OPERATION_COUNT> counts{};
  std::set<uint16_t> channel_handles;   // handles the tool opened for its channels
  std::set<uint16_t> undescribed;       // opened, and not yet asked about with 44h/00h
  std::optional<uint16_t> created;      // the handle of a new stripped.cfg, until its close
  bool output_created = false;
  bool output_opening = false;
  std::set<uint16_t> character_devices;
  std::size_t written = 0;
  std::size_t last_read = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == Operation::ReadHandle) last_read = i;
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const CallRecord& call = calls[i];
    Annotated a;
    a.call = call;
    a.nth = ++counts[static_cast<std::size_t>(call.op)];
    const bool on_output = call.name == OUTPUT_NAME;
    if (on_output) output_opening = true;
    a.output_opened = output_opening;
    switch (call.op) {
      case Operation::DeviceInformation:
        if (channel_handles.count(call.handle) == 0) {
          a.place = Place::ConsoleTest;
        } else {
          a.place = Place::DeviceInfo;
          undescribed.erase(call.handle);
          if (call.ok && (call.value & device_info::CHARACTER_DEVICE) != 0) {
            character_devices.insert(call.handle);
          }
        }
        break;
      case Operation::SetDeviceInformation:
        a.place = Place::DeviceInfo;
        break;
      case Operation::CurrentDirectory:
        a.place = Place::Resolve;
        break;
      case Operation::OpenFile:
        a.place = !on_output      ? Place::OpenSource
                  : output_created ? Place::ReopenOutput
                                   : Place::OpenOutput;
        if (call.ok) {
          channel_handles.insert(static_cast<uint16_t>(call.value));
          undescribed.insert(static_cast<uint16_t>(call.value));
        }
        break;
      case Operation::CreateFile:
        a.place = Place::CreateOutput;
        output_created = true;
        if (call.ok) created = static_cast<uint16_t>(call.value);
        break;
      case Operation::CloseHandle:
        if (created && call.handle == *created) {
          a.place = Place::CloseCreated;
          created.reset();
        } else {
          a.place = Place::Close;
        }
        break;
      case Operation::Allocate:
        a.place = undescribed.empty() ? Place::LineMemory : Place::ChannelRecord;
        break;
      case Operation::ReadHandle:
        a.place = Place::Read;
        break;
      case Operation::WriteHandle:
        a.place = Place::Write;
        a.output_offset = written;
        written += call.ok ? call.value : 0;
        break;
      default:
        break;
    }
    a.on_character_device = character_devices.count(call.handle) != 0;
    a.in_end_program = source.ends_in_dropped_lines && i > last_read;
    out.push_back(a);
  }
  return out;
}

// The error number for `kind` at the call's place; COMPLETE when the run
// goes on to a complete end. `also` gets a second acceptable number where a
// refused close inside an opening could be read either way.
uint8_t expected_error(const Annotated& a, const FaultKind& kind, bool persistent, bool dos3,
                       std::optional<uint8_t>& also) {
  using expected::OpeningCall;
  if (kind.effect == FaultKind::Effect::NoMemory) return a.place == Place::ChannelRecord ? 7 : 14;
  if (kind.effect == FaultKind::Effect::ShortWrite) return a.on_character_device ? 57 : 61;
  const DosFault& fault = kind.fault;
  const bool refused = fault.kind == DosFault::Kind::Refused;
  switch (a.place) {
    case Place::ConsoleTest:
      // A handle DOS will not describe is no console; the pass goes on, and
      // a persistent refusal meets the next 44h/00h, on the source.
      return persistent ? 57 : COMPLETE;
    case Place::Resolve:
      return 68;
    case Place::DeviceInfo:
      return 57;
    case Place::OpenSource:
      return expected::opening_error(OpeningCall::OpenSource, fault, kind.extended, dos3);
    case Place::OpenOutput: {
      // Not found: the file is made and opened again, which a persistent
      // refusal turns down once more.
      const uint8_t error =
          expected::opening_error(OpeningCall::OpenOutput, fault, kind.extended, dos3);
      if (error == 0) return persistent ? 53 : COMPLETE;
      return error;
    }
    case Place::CreateOutput:
      return expected::opening_error(OpeningCall::Create, fault, kind.extended, dos3);
    case Place::CloseCreated:
      if (!refused) return expected::hardware_error(fault, dos3);
      // A refused close of the new file is, as any refusal of the create
      // there, 67; one could also take it for a refused close of a channel.
      also = expected::access_denied(kind.extended, dos3);
      return 67;
    case Place::ReopenOutput:
      return expected::opening_error(OpeningCall::Reopen, fault, kind.extended, dos3);
    case Place::Read:
    case Place::Write:
    case Place::Close:
      return expected::transfer_error(fault, kind.extended, a.on_character_device, dos3);
    default:
      ADD_FAILURE() << "no expected error for call " << operation_name(a.call.op);
      return 255;
  }
}

// The sweep stops after this many failing runs: the first ones tell.
constexpr std::size_t MOST_FAILING_RUNS = 20;

struct Tally {
  std::size_t runs = 0;
  std::size_t faults = 0;
  std::size_t failing_runs = 0;
  std::size_t not_run = 0;  // runs left out once the sweep stopped
};

// The report lines in `shown`, or nullopt when it holds anything else.
std::optional<std::vector<std::string>> parse_reports(std::string shown, bool& key_prompt) {
  key_prompt = false;
  if (shown.size() >= KEY_PROMPT.size() &&
      shown.compare(shown.size() - KEY_PROMPT.size(), KEY_PROMPT.size(), KEY_PROMPT) == 0) {
    key_prompt = true;
    shown.resize(shown.size() - KEY_PROMPT.size());
  }
  std::vector<std::string> texts;
  std::size_t at = 0;
  while (at < shown.size()) {
    if (shown.compare(at, 2, "\r\n") != 0) return std::nullopt;
    const std::size_t tail = shown.find(REPORT_TAIL, at + 2);
    if (tail == std::string::npos) return std::nullopt;
    texts.push_back(shown.substr(at + 2, tail - at - 2));
    at = tail + REPORT_TAIL.size();
  }
  return texts;
}

bool is_line_boundary(const std::string& full, std::size_t length) {
  return length == 0 || (length >= 2 && full.compare(length - 2, 2, "\r\n") == 0);
}

class FaultSweep {
 public:
  explicit FaultSweep(const Setting& setting) : setting_(setting) {}

  void sweep(Tally& tally) {
    const Outcome clean = run_once(setting_, [](SimulatedMachine&) {});
    ASSERT_EQ(clean.run.exit_code, 0) << "the clean run failed";
    ASSERT_TRUE(clean.output.has_value());
    ASSERT_TRUE(clean.console.empty());
    full_ = *clean.output;
    ++tally.runs;
    check_resources(clean, "clean run");
    const std::vector<Annotated> calls = annotate(clean.calls, *setting_.source);
    for (const Annotated& a : calls) {
      if (!operation_answers_fault(a.call.op)) continue;
      for (const FaultKind& kind : kinds_for(a.call)) {
        for (const bool persistent : {false, true}) {
          if (tally.failing_runs >= MOST_FAILING_RUNS) {
            ++tally.not_run;
            continue;
          }
          const int parts_before = failure_parts();
          check_one(a, kind, persistent, tally);
          if (failure_parts() != parts_before) ++tally.failing_runs;
        }
      }
    }
  }

 private:
  static int failure_parts() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  void check_resources(const Outcome& outcome, const std::string& what) {
    EXPECT_TRUE(outcome.left_open.empty()) << what << ": handle " << *outcome.left_open.begin()
                                           << " left open";
    EXPECT_EQ(outcome.outstanding_allocations, 0u) << what;
    EXPECT_TRUE(outcome.put_back) << what << ": the taken-over state was not put back";
    EXPECT_EQ(outcome.screen_writes, 0u) << what << ": the pass wrote to the screen";
    if (setting_.source->file.empty()) return;
    EXPECT_EQ(outcome.source_after, setting_.source->bytes) << what << ": the source changed";
  }

  void check_one(const Annotated& a, const FaultKind& kind, bool persistent, Tally& tally) {
    const Persistence persistence = persistent ? Persistence::Persistent : Persistence::Transient;
    const Outcome outcome = run_once(setting_, [&](SimulatedMachine& machine) {
      switch (kind.effect) {
        case FaultKind::Effect::NoMemory:
          machine.arm_allocation_failure(a.nth, persistence);
          break;
        case FaultKind::Effect::ShortWrite:
          machine.arm_short_write(a.nth, kind.short_write_half ? a.call.count / 2 : 0, persistence);
          break;
        case FaultKind::Effect::Fault:
          machine.arm_fault_on(a.call.op, a.nth, kind.fault, kind.extended, persistence);
          break;
      }
    });
    ++tally.runs;
    tally.faults += outcome.faults_fired;

    const std::string what = std::string(operation_name(a.call.op)) + " #" + std::to_string(a.nth) +
                             ", " + kind.label + (persistent ? ", persistent" : ", once");
    SCOPED_TRACE(what);
    ASSERT_GE(outcome.faults_fired, 1u) << "the fault never struck";
    check_resources(outcome, what);

    std::optional<uint8_t> also;
    const uint8_t expected = expected_error(a, kind, persistent, !setting_.dos2, also);
    const int status = outcome.run.exit_code;
    if (expected == COMPLETE) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(outcome.output, full_) << "a complete run must leave the whole output";
    } else if (also) {
      EXPECT_TRUE(status == expected || status == *also)
          << "exit status " << int(status) << ", expected " << int(expected) << " or "
          << int(*also);
    } else {
      EXPECT_EQ(status, expected);
    }
    // Exit status 0 means complete; a complete output after a failure is no
    // reason for 0.
    if (status == 0) {
      EXPECT_EQ(outcome.output, full_);
    }

    // DOS wants its buffers flushed after a write-protected disk.
    if (kind.effect == FaultKind::Effect::Fault && kind.fault.kind == DosFault::Kind::Critical &&
        kind.fault.code == 0x00 && kind.fault.extended == 0) {
      EXPECT_GE(outcome.disk_resets, 1u) << "no disk reset after a write-protect error";
    }
    check_output(a, kind, persistent, expected, outcome);
    check_shown(a, persistent, expected, outcome);
  }

  void check_output(const Annotated& a, const FaultKind& kind, bool persistent, uint8_t expected,
                    const Outcome& outcome) {
    const std::optional<std::string>& before = setting_.old_output;
    const std::optional<std::string>& output = outcome.output;
    if (expected == COMPLETE) return;
    if (!a.output_opened) {
      EXPECT_EQ(output, before) << "stripped.cfg changed, though the fault came before its opening";
      return;
    }
    switch (a.place) {
      case Place::OpenOutput:
      case Place::CreateOutput:
      case Place::ReopenOutput:
      case Place::CloseCreated:
      case Place::ChannelRecord:
      case Place::DeviceInfo:
        // A failed opening changes nothing, but for the empty file that a
        // create made (or cut) before it.
        EXPECT_TRUE(output == before || output == std::optional<std::string>(""))
            << "a failed opening changed stripped.cfg";
        return;
      default:
        break;
    }
    ASSERT_TRUE(output.has_value()) << "stripped.cfg is gone";
    const bool prefix = output->size() <= full_.size() && full_.compare(0, output->size(), *output) == 0;
    switch (a.place) {
      case Place::Write:
        if (kind.effect == FaultKind::Effect::ShortWrite) {
          const std::size_t taken = kind.short_write_half ? a.call.count / 2 : 0;
          EXPECT_EQ(*output, full_.substr(0, a.output_offset + taken))
              << "a short write must leave what DOS took and no more";
          return;
        }
        if (a.call.count == 0 && (persistent || a.in_end_program || full_.size() <= 512)) {
          // The cut itself failed, at the end or for good: the old contents
          // stay, since no new byte was accepted either.
          EXPECT_TRUE(output == before || *output == "")
              << "stripped.cfg holds " << output->size() << " bytes though the cut failed";
          return;
        }
        EXPECT_EQ(*output, full_.substr(0, a.output_offset))
            << "a refused write must leave the blocks before it and no more";
        return;
      case Place::Close:
        EXPECT_EQ(*output, full_) << "every byte was written before the close failed";
        return;
      case Place::Read:
      case Place::LineMemory:
        // The kept lines before the failing one, written out at the end.
        EXPECT_TRUE(prefix) << "stripped.cfg is no prefix of the output";
        EXPECT_TRUE(prefix && is_line_boundary(full_, output->size()))
            << "stripped.cfg ends inside a line (" << output->size() << " bytes)";
        EXPECT_GE(output->size(), a.output_offset) << "blocks already written were lost";
        return;
      default:
        EXPECT_TRUE(prefix || output == before);
        return;
    }
  }

  void check_shown(const Annotated& a, bool persistent, uint8_t expected, const Outcome& outcome) {
    bool key_prompt = false;
    const std::optional<std::vector<std::string>> reports = parse_reports(outcome.console, key_prompt);
    ASSERT_TRUE(reports.has_value()) << "shown: " << testing::PrintToString(outcome.console);
    EXPECT_LE(reports->size(), 2u) << "more reports than channels";
    for (const std::string& text : *reports) {
      const bool known = std::any_of(error_texts().begin(), error_texts().end(),
                                     [&](const auto& row) { return row.second == text; });
      EXPECT_TRUE(known) << "report of " << text;
    }
    const bool both_console = setting_.output_console;  // standard input stays the console
    EXPECT_EQ(key_prompt, both_console && !reports->empty());
    EXPECT_EQ(outcome.key_waits, key_prompt ? 1u : 0u);
    if (!setting_.output_console) {
      EXPECT_EQ(outcome.standard_output, outcome.console) << "reports go where standard output goes";
    }
    if (persistent) {
      // A fault that stays may meet end_program's closes as well; the first
      // report is then of the same failure, when it struck there first.
      if (a.in_end_program && expected != COMPLETE) {
        ASSERT_FALSE(reports->empty()) << "a failure inside end_program was not reported";
        EXPECT_EQ(reports->front(), error_texts().at(expected));
      }
      return;
    }
    // Once: reported exactly when it struck while end_program was closing.
    if (a.in_end_program && expected != COMPLETE) {
      ASSERT_EQ(reports->size(), 1u) << "shown: " << testing::PrintToString(outcome.console);
      EXPECT_EQ(reports->front(), error_texts().at(expected));
    } else {
      EXPECT_TRUE(reports->empty()) << "shown: " << testing::PrintToString(outcome.console);
    }
  }

  Setting setting_;
  std::string full_;
};

class FaultSweepTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultSweepTest, EveryFaultLeavesTheSourceIntactAndTheOutputHonest) {
  static const std::vector<Source> all = sources();
  const Source& source = all[GetParam()];
  SCOPED_TRACE(source.label);
  Tally tally;
  std::vector<Setting> settings;
  // An older, longer stripped.cfg: longer than any output, so a wrong cut
  // shows.
  std::string old_output;
  while (old_output.size() < source.bytes.size() + source.standard_input.size() + 700) {
    old_output += "OLD CONTENTS OF STRIPPED.CFG\r\n";
  }
  for (const std::optional<std::string>& old : {std::optional<std::string>{}, std::optional(old_output)}) {
    settings.push_back({&source, old, true});
    if (source.redirected_subset) {
      settings.push_back({&source, old, false});
      settings.push_back({&source, old, true, true});
    }
  }
  for (const Setting& setting : settings) {
    SCOPED_TRACE(std::string(setting.old_output ? "older stripped.cfg" : "no stripped.cfg") +
                 (setting.output_console ? ", console" : ", output redirected") +
                 (setting.dos2 ? ", DOS 2.10" : ""));
    FaultSweep(setting).sweep(tally);
  }
  std::printf("fault sweep, %s: %zu runs, %zu faults injected\n", source.label.c_str(), tally.runs,
              tally.faults);
  if (tally.not_run != 0) {
    ADD_FAILURE() << "the sweep stopped after " << MOST_FAILING_RUNS << " failing runs; "
                  << tally.not_run << " runs were not run";
  }
}

std::string source_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  const std::string label = sources()[info.param].label;
  for (const char c : label) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sources, FaultSweepTest, ::testing::Range<std::size_t>(0, sources().size()),
                         source_name);

}  // namespace
}  // namespace tandifex
