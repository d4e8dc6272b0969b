#include "frame/frame.h"

#include <cstddef>
#include <cstdlib>

#include "frame/line_table.h"
#include "frame/messages.h"

namespace tandifex {

namespace {

// Where the program's own handlers stand in its code segment (the DOS
// build's linker script puts them at these offsets).
constexpr uint16_t CRITICAL_ERROR_HANDLER = 0x0400;
constexpr uint16_t DIVIDE_FAULT_HANDLER = 0x0440;
constexpr uint16_t OVERFLOW_FAULT_HANDLER = 0x0460;

// 64 KB for data and stack, and the least that leaves room for strings.
constexpr uint16_t WANTED_PARAGRAPHS = 0x1000;
constexpr uint16_t LEAST_PARAGRAPHS = 0x0200;

// The pause before the key prompt waits: a countdown from 1,000, 200 times.
void pause_before_key() {
  for (int round = 0; round < 200; ++round) {
    volatile int count = 1000;
    while (count > 0) {
      const int left = count;
      count = left - 1;
    }
  }
}

// The stack the entry needs, and what the trap's target needs on top of the
// abandoned step it runs from. The deepest run measured on DOS (every case
// of the DOS tests, the trapped ends that close a channel from deep inside
// the pass among them) came 3,512 bytes below the stack's top; a whole run
// from the entry's start is the most either can ask for, and 4 KiB keeps
// some 580 bytes over it for paths no case reached. The DOS host's reserve
// is 8 KiB, so a run that starts normally is never short of it, and a
// target meets the limit only where a failure strikes more than 4 KiB deep.
constexpr std::size_t STACK_ROOM_NEEDED = 0x1000;

char hex_digit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

}  // namespace

void Frame::run(const std::function<void()>& entry) {
  start_up();
  if (platform_.stack_room() < STACK_ROOM_NEEDED) raise_error(failure::OUT_OF_STACK_SPACE);
  entry();
  end_program();
}

void Frame::start_up() {
  version_ = platform_.dos_version();
  if (version_.major < 2) platform_.terminate_without_code();
  if (version_.major == 2 && version_.minor < 10) raise_error(failure::REQUIRES_DOS_2_10);

  // The segment the program's code was loaded at where the host knows it
  // (DOS), else the one the program's line table names.
  code_segment_ = platform_.loaded_code_segment().value_or(lines_.code_segment);
  const auto handler_address = [this](uint16_t offset) {
    return (static_cast<uint32_t>(code_segment_) << 16) | offset;
  };
  saved_vector_24_ = platform_.interrupt_vector(0x24);
  saved_vector_00_ = platform_.interrupt_vector(0x00);
  saved_vector_04_ = platform_.interrupt_vector(0x04);
  platform_.set_interrupt_vector(0x24, handler_address(CRITICAL_ERROR_HANDLER));
  platform_.set_interrupt_vector(0x00, handler_address(DIVIDE_FAULT_HANDLER));
  platform_.set_interrupt_vector(0x04, handler_address(OVERFLOW_FAULT_HANDLER));
  handlers_installed_ = true;
  hooks_.set_up_screen();

  if (platform_.resize_program_memory(WANTED_PARAGRAPHS) < LEAST_PARAGRAPHS) {
    raise_error(failure::STARTUP_OUT_OF_MEMORY);
  }

  hooks_.run_console_tests();
  saved_break_check_ = platform_.break_check();
  break_saved_ = true;
  platform_.set_break_check(false);
}

void Frame::set_error_trap(std::function<void()> target) {
  trap_target_ = std::move(target);
  trap_ = TrapState::Armed;
}

void Frame::note_exit_status(uint16_t number, bool trapped) {
  if (exit_status_set_) return;
  // Running out of source inside a run of dropped lines is how a complete
  // pass ends; it is no failure.
  if (trapped && number == error::INPUT_PAST_END) return;
  exit_status_set_ = true;
  first_error_step_ = step_offset_;
  exit_status_ = number >= 1 && number <= 255 ? static_cast<uint8_t>(number) : 255;
}

void Frame::raise_error(uint16_t number) {
  bool trapped = number >= 1 && number <= 255 && trap_ == TrapState::Armed;
  // The target runs on top of the abandoned step. Where that leaves it too
  // little stack, the trapped error never gets to end the run: the run ends
  // as an internal failure instead, reported, with the status that says so.
  if (trapped && platform_.stack_room() < STACK_ROOM_NEEDED) {
    number = failure::OUT_OF_STACK_SPACE;
    trapped = false;
  }
  recorded_failure_ = number;
  note_exit_status(number, trapped);
  if (trapped) {
    trap_ = TrapState::Taken;
    // The program goes on at the target where the failure stands; nothing
    // between here and the entry is returned to.
    if (trap_target_) trap_target_();
    end_program();
  }
  if (number >= FIRST_STARTUP_FAILURE) startup_failure_ = true;
  report_failure();
  finish();
}

void Frame::end_program() {
  recorded_failure_ = 0;
  enter_step(lines_.end_program_site);
  finish();
}

void Frame::finish() {
  if (!startup_failure_) {
    trap_ = TrapState::Taken;
    // A failure while closing is raised and reported from inside; its own
    // finish() then closes whatever is left, so this loop never resumes.
    for (const auto& step : closing_list_) step();
    if (recorded_failure_ != 0 && hooks_.key_prompt_possible()) {
      key_prompt();
    }
  }
  hooks_.restore();
  if (break_saved_) platform_.set_break_check(saved_break_check_);
  if (handlers_installed_) {
    platform_.set_interrupt_vector(0x24, saved_vector_24_);
    platform_.set_interrupt_vector(0x00, saved_vector_00_);
    platform_.set_interrupt_vector(0x04, saved_vector_04_);
  }
  if (ending_hook_) ending_hook_(RunEnding{exit_status_, first_error_step_, failure_reported_});
  platform_.terminate(exit_status_);
  // The machine's end never comes back; should one ever do, stop here.
  std::abort();
}

void Frame::write_console(std::string_view text) {
  for (char c : text) platform_.direct_console_output(static_cast<uint8_t>(c));
}

void Frame::report_failure() {
  const uint16_t number = recorded_failure_;
  failure_reported_ = true;
  write_console("\r\n");
  write_console(message_text(number));
  if (number < FIRST_STARTUP_FAILURE) {
    if (number < FIRST_UNLOCATED_FAILURE) {
      write_console(message_text(piece::IN));
      const uint16_t line = line_of(lines_, step_offset_);
      // A step before the first numbered line has no line to name.
      if (line != 0) {
        write_console(message_text(piece::LINE));
        char digits[6];
        int count = 0;
        for (unsigned rest = line; rest != 0; rest /= 10) {
          digits[count++] = static_cast<char>('0' + rest % 10);
        }
        while (count > 0) platform_.direct_console_output(static_cast<uint8_t>(digits[--count]));
        write_console(message_text(piece::OF));
      }
    }
    write_console(message_text(piece::MODULE));
    write_console(MODULE_NAME);
    write_console(message_text(piece::AT_ADDRESS));
    const uint16_t parts[2] = {code_segment_, step_offset_};
    for (int part = 0; part < 2; ++part) {
      if (part == 1) platform_.direct_console_output(':');
      for (int shift = 12; shift >= 0; shift -= 4) {
        platform_.direct_console_output(static_cast<uint8_t>(hex_digit(parts[part] >> shift)));
      }
    }
  }
  write_console("\r\n");
}

void Frame::key_prompt() {
  write_console("\r\n");
  write_console(message_text(piece::HIT_ANY_KEY));
  pause_before_key();
  (void)platform_.flush_and_read_key();
  write_console("\r\n");
}

}  // namespace tandifex
