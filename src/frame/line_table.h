// The numbered lines of the program above the frame, as the program hands
// them to it, so that a failure report can name the numbered line and the
// address of the step that was running. The frame knows no line of its own:
// the offsets are places in the program's code to which the call of each
// step returns, in the segment that code is loaded at.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tandifex {

struct NumberedLine {
  uint16_t line;
  uint16_t begins_at;  // offset in the program's code
};

struct LineTable {
  const NumberedLine* lines = nullptr;
  std::size_t count = 0;
  // The segment shown before the colon of every address; the frame's own
  // handlers stand in it too.
  uint16_t code_segment = 0;
  // The return offset of the program's call of end_program.
  uint16_t end_program_site = 0;
};

// The numbered line a step belongs to: the one that begins latest among those
// that begin strictly before the step's return offset, the larger number where
// two begin at one place; 0 when no numbered line begins before it.
constexpr uint16_t line_of(const LineTable& table, uint16_t return_offset) {
  uint16_t line = 0;
  uint16_t begins_at = 0;
  for (std::size_t i = 0; i < table.count; ++i) {
    const NumberedLine& numbered = table.lines[i];
    if (numbered.begins_at >= return_offset) continue;
    if (line == 0 || numbered.begins_at > begins_at ||
        (numbered.begins_at == begins_at && numbered.line > line)) {
      line = numbered.line;
      begins_at = numbered.begins_at;
    }
  }
  return line;
}

}  // namespace tandifex
