// The frame around the entry: the start-up, the one error trap, the raising
// of failures, their reports, and every way the program ends.
//
// A failing step calls raise_error, which never returns. While the trap is
// armed a run-time error goes straight to the trap's target, end_program,
// from where it was raised; any other failure is reported there and the
// program ends from there too. Either way the abandoned step is left on the
// stack, never unwound: end_program closes the channels, puts back what the
// start-up took over and ends the process, so no host needs an unwinder (the
// DOS build has none) and the frames below are never returned to. Neither
// the entry nor the trap's target starts without room on the stack for a
// whole run; without it the run ends as the internal failure "Out of stack
// space".
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "frame/line_table.h"
#include "platform/platform.h"

namespace tandifex {

enum class TrapState : uint8_t { Unarmed, Armed, Taken };

// What the start-up and the program end ask of the console, which lives
// above the frame and is handed to it as these hooks.
class FrameHooks {
 public:
  // Start-up, once the handlers are in: learns the screen's state and takes
  // over what the screen output needs.
  virtual void set_up_screen() = 0;
  // Start-up, once memory is had: learns whether standard input and
  // standard output are the console.
  virtual void run_console_tests() = 0;
  // Whether a failure's key prompt can be seen and answered: standard input
  // and standard output both the console.
  virtual bool key_prompt_possible() const = 0;
  // Program end, before the handlers go back: the screen as it was found.
  virtual void restore() = 0;

 protected:
  ~FrameHooks() = default;
};

// How a run ends, for a host that says so on a standard error of its own.
struct RunEnding {
  uint8_t exit_status = 0;
  // Where the run's first error struck: the return offset of its step.
  uint16_t first_error_step = 0;
  // Whether a failure report was shown.
  bool failure_reported = false;
};

class Frame {
 public:
  // `lines` is the program's own: the frame names its lines and addresses
  // in failure reports by it.
  Frame(Platform& platform, FrameHooks& hooks, const LineTable& lines)
      : platform_(platform), hooks_(hooks), lines_(lines) {}
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // The start-up, then the entry. Never returns.
  [[noreturn]] void run(const std::function<void()>& entry);

  // Arms the trap with its target step, which must not return (the entry's
  // is end_program). A target that does come back ends the program all the
  // same. Tests that drive single steps give a target that hands control
  // back to them in their own way.
  void set_error_trap(std::function<void()> target);

  // Records the failure and abandons the step in progress; see the header.
  [[noreturn]] void raise_error(uint16_t number);

  // The normal end, and the trap's target.
  [[noreturn]] void end_program();

  // Steps that end_program runs to close what is still open, in order.
  void register_closing(std::function<void()> step) { closing_list_.push_back(std::move(step)); }

  // Called with how the run ends, after everything is closed and put back,
  // just before the program ends.
  void on_ending(std::function<void(const RunEnding&)> hook) { ending_hook_ = std::move(hook); }

  // The running step of the entry or the pass, by the offset its call returns
  // to in the program's code (see line_table.h).
  void enter_step(uint16_t return_offset) { step_offset_ = return_offset; }

  // Tests that drive the channel layer without the entry run the start-up
  // alone through this.
  void TEST_start_up() { start_up(); }

  // The failure last raised, and the trap's state, for tests that raise
  // through the frame without ending the program.
  uint16_t TEST_recorded_failure() const { return recorded_failure_; }
  TrapState TEST_trap_state() const { return trap_; }
  uint16_t TEST_step_offset() const { return step_offset_; }
  DosVersion dos_version() const { return version_; }

 private:
  void start_up();
  void report_failure();
  void write_console(std::string_view text);
  void key_prompt();
  // Steps 2 to 5 of the program end (step 1 is end_program's own).
  [[noreturn]] void finish();
  void note_exit_status(uint16_t number, bool trapped);

  Platform& platform_;
  FrameHooks& hooks_;
  const LineTable lines_;
  DosVersion version_{};
  // Where the program's code stands, for the handlers and the reports.
  uint16_t code_segment_ = lines_.code_segment;
  TrapState trap_ = TrapState::Unarmed;
  std::function<void()> trap_target_;
  std::vector<std::function<void()>> closing_list_;
  uint16_t recorded_failure_ = 0;
  uint16_t step_offset_ = 0;
  bool exit_status_set_ = false;
  uint8_t exit_status_ = 0;
  uint16_t first_error_step_ = 0;
  bool failure_reported_ = false;
  std::function<void(const RunEnding&)> ending_hook_;
  bool startup_failure_ = false;

  // What the start-up took over, so that every end puts back just that.
  bool handlers_installed_ = false;
  uint32_t saved_vector_24_ = 0;
  uint32_t saved_vector_00_ = 0;
  uint32_t saved_vector_04_ = 0;
  bool break_saved_ = false;
  bool saved_break_check_ = false;
};

}  // namespace tandifex
