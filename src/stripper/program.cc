#include "stripper/program.h"

#include "frame/frame.h"
#include "frame/line_table.h"
#include "io/channels.h"
#include "io/console.h"
#include "io/devices.h"
#include "stripper/command_tail.h"
#include "stripper/error_line_facts.h"
#include "stripper/strip_file.h"
#include "stripper/usage.h"

namespace tandifex {

namespace {

void entry(Frame& frame, Console& console, Channels& channels, const std::string& stored_tail) {
  frame.enter_step(site::SET_ERROR_TRAP);
  frame.set_error_trap([&frame] { frame.end_program(); });
  frame.enter_step(site::COMMAND_TAIL);
  std::string source_name = command_tail(stored_tail);
  frame.enter_step(site::TRIM_RIGHT);
  source_name = trim_right(std::move(source_name));
  frame.enter_step(site::EMPTY_TEST);
  // Only an empty name asks for the usage screen; a tab or "/?" is a name.
  if (source_name.empty()) {
    for (std::size_t i = 0; i < USAGE_LINES.size(); ++i) {
      frame.enter_step(
          static_cast<uint16_t>(site::FIRST_USAGE_LINE + i * site::USAGE_LINE_STRIDE));
      console.print_line(USAGE_LINES[i]);
    }
  } else {
    strip_file(frame, channels, source_name);
  }
  frame.end_program();
}

}  // namespace

void run_program(Platform& platform, const std::vector<std::string>& arguments) {
  run_program_with_tail(platform, build_command_tail(arguments));
}

void run_program_with_tail(Platform& platform, const std::string& stored_tail) {
  Console console(platform);
  Frame frame(platform, console);
  Channels channels(platform, frame);
  register_named_devices(channels);
  frame.register_closing([&channels] { channels.close_all_channels(); });
  frame.on_ending([&](const RunEnding& ending) {
    leave_error_line(platform, ending, stored_tail, channels);
  });
  frame.run([&] { entry(frame, console, channels, stored_tail); });
}

}  // namespace tandifex
