#include "stripper/strip_file.h"

#include "stripper/line_numbers.h"

namespace tandifex {

void strip_file(Frame& frame, Channels& channels, std::string_view source_name) {
  // The source opens first, so a source that cannot be opened leaves
  // stripped.cfg untouched.
  frame.enter_step(site::OPEN_SOURCE);
  channels.open_channel(source_name, SOURCE_CHANNEL, -1, ChannelMode::Input);
  frame.enter_step(site::OPEN_OUTPUT);
  channels.open_channel(OUTPUT_FILE_NAME, OUTPUT_CHANNEL, -1, ChannelMode::Output);

  Line current(channels.platform());
  for (;;) {
    frame.enter_step(site::AT_END);
    if (channels.at_end(SOURCE_CHANNEL)) break;
    // The end of data is not tested between dropped lines: running out
    // there is the trapped "Input past end of file", which ends the pass
    // with the output complete.
    frame.enter_step(site::READ_LINE);
    channels.read_kept_line(SOURCE_CHANNEL, current, SKIP_RULE);
    frame.enter_step(site::WRITE_LINE);
    channels.write_line(OUTPUT_CHANNEL, current);
  }

  frame.enter_step(site::CLOSE_SOURCE);
  channels.close_channel(SOURCE_CHANNEL);
  frame.enter_step(site::CLOSE_OUTPUT);
  channels.close_channel(OUTPUT_CHANNEL);
}

}  // namespace tandifex
