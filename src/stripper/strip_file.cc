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

  // Line by line: the end of data is tested before each read, not between
  // dropped lines: running out there is the trapped "Input past end of
  // file", which ends the pass with the output complete.
  Line current(channels.platform());
  channels.copy_kept_lines(SOURCE_CHANNEL, OUTPUT_CHANNEL, current, SKIP_RULE,
                           {site::AT_END, site::READ_LINE, site::WRITE_LINE});

  frame.enter_step(site::CLOSE_SOURCE);
  channels.close_channel(SOURCE_CHANNEL);
  frame.enter_step(site::CLOSE_OUTPUT);
  channels.close_channel(OUTPUT_CHANNEL);
}

}  // namespace tandifex
