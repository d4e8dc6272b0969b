// DOS has no standard error apart from the screen (handle 2 is the console),
// so a run that ends with an unreported error leaves no line anywhere and
// stays silent. The DOS build (dos.mk) therefore links this in place of
// error_line_facts.cc beside it and the frame's error_line.cc: gathering
// and quoting a line that set_error_line would drop costs some 4 KB of code
// in a segment of 64 KB.
#include "stripper/error_line_facts.h"

namespace tandifex {

void leave_error_line(Platform& platform, const RunEnding& ending, std::string_view stored_tail,
                      const Channels& channels) {
  (void)platform;
  (void)ending;
  (void)stored_tail;
  (void)channels;
}

}  // namespace tandifex
