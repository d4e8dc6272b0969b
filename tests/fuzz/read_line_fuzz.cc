// read_line over arbitrary file contents, against a byte-by-byte model of the
// DOS text rules written out here:
//   - a CR ends a line, and one LF right after it belongs to the line end;
//   - an LF is data, and a CR right after an LF (or after LFs) is data too;
//   - NUL bytes are dropped wherever they stand;
//   - the first 1Ah ends the data of a disk file;
//   - a line holds at most 32,766 bytes; the byte that would make it 32,767
//     is refused with 5 "Illegal function call".
//
// The same file is then read the way the stripping pass reads it, with
// read_kept_line, which must give exactly the lines of the model that the
// drop rule keeps.
//
// The text reader is then driven alone, without channels, through a buffer
// of the same size, and must give the same.
//
// With TANDIFEX_NARROW_SCAN set, every run is on the SSE2 look; set to
// "words", on the DOS build's look.
//
// The first input byte picks the channel's buffer size, so that line ends
// fall on every kind of buffer edge, whether the rest is repeated up to past
// the line limit, so long lines are reached from short inputs, and the
// shortest line the drop rule keeps.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_rules.h"
#include "support/text_reader_rig.h"

namespace {

using tandifex::fuzz::require;

constexpr std::size_t LONGEST_LINE = 32766;

struct Expected {
  std::vector<std::string> lines;
  uint16_t error = 0;  // 5 when a line grew too long, else 0
};

Expected model(const std::string& file) {
  const std::size_t end = std::min(file.find('\x1A'), file.size());
  Expected out;
  std::size_t at = 0;
  while (at < end) {
    std::string line;
    bool after_line_feed = false;
    while (at < end) {
      const char byte = file[at++];
      if (byte == '\0') {
        after_line_feed = false;
        continue;
      }
      if (byte == '\r' && !after_line_feed) {
        if (at < end && file[at] == '\n') ++at;
        break;
      }
      after_line_feed = byte == '\n';
      if (line.size() == LONGEST_LINE) {
        out.error = 5;
        return out;
      }
      line.push_back(byte);
    }
    out.lines.push_back(std::move(line));
  }
  return out;
}

constexpr std::array<int, 8> RECORD_LENGTHS = {-1, 1, 2, 3, 5, 64, 511, 512};
constexpr std::array<std::size_t, 4> MIN_LENGTHS = {3, 0, 1, 40};

bool dropped(const std::string& line, std::size_t min_length) {
  return (!line.empty() && line[0] == '#') || line.size() < min_length;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tandifex::apply_scan_override();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((mode & 0x08) != 0 && !file.empty()) {
    const std::string piece = file;
    while (file.size() <= LONGEST_LINE + 2) file += piece;
  }
  // Long repeated files take one of the larger buffers: a DOS call per byte
  // over 32 KB would only slow the search down.
  const int record_length = (mode & 0x08) != 0 ? RECORD_LENGTHS[5 + (mode & 0x07) % 3]
                                               : RECORD_LENGTHS[mode & 0x07];

  tandifex::IoRig rig;
  rig.start();
  rig.machine.put_file("C:\\F.CFG", file);
  require(!rig.error_of([&] {
    rig.channels.open_channel("F.CFG", 3, record_length, tandifex::ChannelMode::Input);
  }), "the file opens");

  const Expected expected = model(file);
  std::vector<std::string> lines;
  tandifex::Line line(rig.machine);
  bool ended = false;
  const std::optional<uint16_t> error = rig.error_of([&] {
    while (!rig.channels.at_end(3)) {
      // Asking again changes nothing and consumes nothing.
      require(!rig.channels.at_end(3), "at_end answers the same twice");
      rig.channels.read_line(3, line);
      lines.emplace_back(line.view());
    }
    ended = true;
    require(rig.channels.at_end(3), "at_end stays true");
    rig.channels.read_line(3, line);  // past the end
  });

  require(lines == expected.lines, "the lines are those of the rules");
  if (expected.error != 0) {
    require(!ended && error == expected.error, "a line past 32,766 bytes is refused with 5");
  } else {
    require(ended && error == 62, "reading past the end is 62");
  }

  // As the pass reads: the kept lines, then either the end of the data
  // before the next kept line (62), or a line past the limit (5).
  const std::size_t min_length = MIN_LENGTHS[(mode >> 4) & 0x03];
  const tandifex::DropRule rule{std::byte{'#'}, min_length};
  std::vector<std::string> kept;
  bool trailing_dropped = false;
  for (const std::string& each : expected.lines) {
    trailing_dropped = dropped(each, min_length);
    if (!trailing_dropped) kept.push_back(each);
  }
  require(!rig.error_of([&] {
    rig.channels.open_channel("F.CFG", 4, record_length, tandifex::ChannelMode::Input);
  }), "the file opens again");
  std::vector<std::string> got;
  bool ran_out = false;
  const std::optional<uint16_t> pass_error = rig.error_of([&] {
    while (!rig.channels.at_end(4)) {
      rig.channels.read_kept_line(4, line, rule);
      got.emplace_back(line.view());
    }
    ran_out = true;
  });
  require(got == kept, "read_kept_line gives the kept lines of the rules");
  if (expected.error != 0) {
    require(pass_error == expected.error, "a long line, kept or not, is refused with 5");
  } else if (trailing_dropped) {
    require(pass_error == 62, "data that ends among dropped lines is 62");
  } else {
    require(ran_out && !pass_error, "the data ends after the last kept line");
  }
  rig.channels.close_all_channels();

  // As the pass copies: the kept lines straight to an output, each with
  // CR LF, and the same end as reading them one by one.
  require(!rig.error_of([&] {
    rig.channels.open_channel("F.CFG", 4, record_length, tandifex::ChannelMode::Input);
    rig.channels.open_channel("O.CFG", 5, -1, tandifex::ChannelMode::Output);
  }), "the file opens again, and the output");
  const std::optional<uint16_t> copy_error = rig.error_of([&] {
    rig.channels.copy_kept_lines(4, 5, line, rule, {0, 0, 0});
  });
  rig.channels.close_all_channels();
  std::string copied_lines;
  for (const std::string& each : kept) copied_lines += each + "\r\n";
  require(rig.machine.file_bytes("C:\\O.CFG") == copied_lines,
          "copy_kept_lines writes the kept lines of the rules");
  require(copy_error == pass_error, "copy_kept_lines ends as reading the kept lines does");

  // The reader alone.
  const auto buffer_size = static_cast<uint16_t>(record_length > 0 ? record_length : 512);
  const tandifex::ReadOutcome all = tandifex::read_text(file, buffer_size, tandifex::KEEP_EVERY_LINE);
  require(all.lines == expected.lines, "the reader alone gives the lines of the rules");
  require(all.ended_with == expected.error, "the reader alone refuses as the channels do");
  const tandifex::ReadOutcome alone = tandifex::read_text(file, buffer_size, rule);
  require(alone.lines == kept, "the reader alone keeps the kept lines");
  require(alone.ended_with == pass_error.value_or(0), "the reader alone ends as the pass does");
  return 0;
}
