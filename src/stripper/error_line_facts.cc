#include "stripper/error_line_facts.h"

#include "frame/error_line.h"
#include "frame/line_table.h"
#include "stripper/command_tail.h"

namespace tandifex {

namespace {

// The pass works on the source at these steps and on stripped.cfg at the
// others; the entry's own steps before it raise nothing that is trapped.
ErrorSubject subject_of(uint16_t step) {
  switch (step) {
    case site::OPEN_SOURCE:
    case site::AT_END:
    case site::READ_LINE:
    case site::CLOSE_SOURCE:
      return ErrorSubject::Source;
    case site::OPEN_OUTPUT:
    case site::WRITE_LINE:
    case site::CLOSE_OUTPUT:
      return ErrorSubject::Output;
    default:
      return ErrorSubject::None;
  }
}

}  // namespace

void leave_error_line(Platform& platform, const RunEnding& ending, std::string_view stored_tail,
                      const Channels& channels) {
  if (ending.exit_status == 0 || ending.failure_reported) return;
  ErrorFacts facts;
  facts.number = ending.exit_status;
  facts.subject = subject_of(ending.first_error_step);
  facts.source_as_typed = typed_name(stored_tail);
  facts.line_held_line_feed =
      ending.first_error_step == site::READ_LINE && channels.line_held_line_feed();
  platform.set_error_line(error_line(facts).text());
}

}  // namespace tandifex
