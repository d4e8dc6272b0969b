// The frame, the console and the channel layer on a simulated machine,
// without the entry: for unit tests and fuzz targets that drive one
// operation at a time and check the run-time error it raises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "io/channels.h"
#include "io/console.h"
#include "support/simulated_machine.h"

namespace tandifex {

// Thrown by the rig's trap target to hand control back to the rig once a step
// has raised; the program's own target, end_program, never comes back.
struct StepAbandoned {};

struct IoRig {
  SimulatedMachine machine;
  Console console{machine};
  Frame frame{machine, console};
  Channels channels{machine, frame};

  // Runs the start-up (version, console, memory) so the frame knows the DOS
  // version the machine was set to.
  void start() { frame.TEST_start_up(); }

  // Runs `step` with the trap armed; answers the run-time error it raised,
  // or nothing when it raised none.
  template <typename Step>
  std::optional<uint16_t> error_of(const Step& step) {
    frame.set_error_trap([] { throw StepAbandoned{}; });
    try {
      step();
    } catch (const StepAbandoned&) {
      return frame.TEST_recorded_failure();
    }
    return std::nullopt;
  }

  // Reads every line up to the end of the data, as the lines read.
  std::vector<std::string> read_all(int number) {
    std::vector<std::string> lines;
    Line line(machine);
    while (!channels.at_end(number)) {
      channels.read_line(number, line);
      lines.emplace_back(line.view());
    }
    return lines;
  }
};

}  // namespace tandifex
