// The DOS text rules for reading, in one place; the drop rule they read by
// is text_scan.h's, which the line cursor judges whole lines by too.
//
// A line ends at a CR, and one LF right after the CR belongs to that line
// end. An LF is data; after one, further LFs are data too, and so is one CR,
// which then does not end the line. NUL bytes are dropped wherever they
// stand. On a disk file the first Ctrl-Z ends the data and stays unread. A
// line holds at most MAX_LINE_LENGTH bytes: the byte that would make it one
// longer is refused with 5, "Illegal function call".
//
// TextReader is the one line assembler: it owns the line being built and
// whether it is being dropped, and serves a file read through a buffer
// (TextBuffer) and a named device that hands out its bytes one at a time
// (ByteSource) alike. In a file's buffer the line cursor (text_scan.h)
// takes the lines whole there; the byte rules take every other line. It
// sees no channel table, no frame and no DOS: the caller brings the
// buffer, and a Source that refills it and raises:
//
//   bool refill(TextBuffer& text, std::byte* into);
//     Reads the file's next buffer_size bytes, or what it has left, to
//     `into` (text.buffer, or memory with room for as many), setting fill
//     and position as though to text.buffer; answers false, having cleared
//     more_data, when the file has no more. A refused read raises and does
//     not return.
//   ByteReads byte_reads(TextBuffer& text);
//     For a buffer of one byte: an object whose `bool next()` reads the
//     file's next byte into text.buffer as refill would, and answers
//     whether there was one, leaving fill, position and more_data to the
//     reader; whatever it looks up is looked up once, for a run of bytes.
//   [[noreturn]] void refuse(uint16_t number);
//     Raises the run-time error `number`.
//
// The Source is a template parameter rather than an interface so that the
// refill of every buffer, a few hundred bytes apart, and the read of every
// byte of a character device are inlined calls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "frame/messages.h"
#include "io/dos_text.h"
#include "io/line.h"
#include "io/text_scan.h"
#include "platform/platform.h"

namespace tandifex {

// A file's buffer as reading leaves it: `buffer` holds `fill` bytes read,
// of which those from `position` on are not yet used. `more_data` goes false
// at the end of the data, for good. On a character device opened through DOS
// a Ctrl-Z is data like any other byte.
struct TextBuffer {
  std::byte* buffer = nullptr;  // buffer_size bytes of the program's memory
  uint16_t buffer_size = DEFAULT_BUFFER_SIZE;
  uint16_t fill = 0;
  uint16_t position = 0;
  bool more_data = true;
  bool is_character_device = false;

  bool mark_ends_data() const { return !is_character_device; }
};

// A named device's bytes, one at a time, under its own rules for the end
// of its data.
class ByteSource {
 public:
  // The next byte, or nothing when none is waiting or the data has ended.
  virtual std::optional<uint8_t> next_byte() = 0;

 protected:
  ~ByteSource() = default;
};

template <typename Source>
class TextReader {
 public:
  // `memory` is where lines are kept; `source` refills buffers and raises.
  TextReader(Platform& memory, Source& source) : source_(source), assembling_(memory) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Whether the file's data has ended: looks at the next byte, loading the
  // buffer where it is used up, and consumes nothing.
  bool at_end(TextBuffer& text) { return !data_ahead(text); }
  // Whether a byte of data waits in the buffer, so that at_end would
  // answer false having loaded and marked nothing.
  static bool data_waits(const TextBuffer& text) {
    return text.more_data && text.position < text.fill &&
           !(text.mark_ends_data() &&
             static_cast<uint8_t>(text.buffer[text.position]) == END_OF_DATA_MARK);
  }

  // Reads lines until one that `rule` keeps, into `line`; on a failure
  // `line` is as it was. Every line read counts: each may be refused as any
  // line is, and the data ending before a kept line is 62, "Input past end
  // of file". A dropped line is consumed, counted against the longest line
  // and given its room in memory; one that begins with the rule's mark is
  // not copied.
  void read_line(TextBuffer& text, Line& line, const DropRule& rule);
  void read_line(ByteSource& device, Line& line, const DropRule& rule);

  // The stripping pass's bulk step, for a file copied to a file: reads on
  // from the buffer's position exactly as read_line reads, and puts each
  // kept line that lies whole in the buffer straight into `output`'s
  // buffer, its CR LF with it, where write_line would have copied it, while
  // it fits there. Stops once the buffer is used up (or meets the data's
  // 1Ah) right after a kept line: the next line's reading begins with
  // at_end. Or stops with a kept line in `line` that must go through
  // write_line: one the byte rules read, or one whole in the buffer that
  // does not fit in the output's. Every other line, kept or dropped, and
  // every failure, is read_line's.
  enum class Copied : uint8_t { BufferUsedUp, LineToWrite };
  Copied copy_kept_lines(TextBuffer& text, TextBuffer& output, Line& line, const DropRule& rule);

  // Whether the line read last, or being read when a read was refused,
  // held an LF: in a file refused for a line too long, the sign of lines
  // that end with LF alone.
  bool line_held_line_feed() const { return line_feed_in_line_; }

 private:
  void start_line(const DropRule& rule);
  bool line_is_kept(const DropRule& rule) const {
    return !rule.drops(dropping_, assembled_length_);
  }
  void finish_line(Line& line) { line.swap(assembling_); }

  bool load(TextBuffer& text);
  bool load_into_line(TextBuffer& text);
  // Brings the next byte of data into the buffer, loading the buffer where
  // it is used up, and answers whether there is one. A Ctrl-Z that ends the
  // data is left unread, and nothing is ever read after it.
  bool data_ahead(TextBuffer& text) {
    if (!text.more_data) return false;
    if (text.position == text.fill && !load(text)) return false;
    if (text.mark_ends_data() &&
        static_cast<uint8_t>(text.buffer[text.position]) == END_OF_DATA_MARK) {
      text.more_data = false;
      return false;
    }
    return true;
  }
  WholeRun take_whole_lines(TextBuffer& text, Line& line, const DropRule& rule, std::byte* out,
                            std::size_t out_room, std::size_t carried = 0);
  void take_whole_line(TextBuffer& text, const std::byte* line, const std::byte* cr);
  void take_line_bytes(TextBuffer& text, bool plain_to_end = false);
  void take_line_bytes_singly(TextBuffer& text);
  [[gnu::noinline]] bool take_ordinary_bytes_singly(TextBuffer& text);
  std::byte* ordinary_bytes_bound();
  void finish_ordinary_bytes(const std::byte* put);
  bool take_after_line_feed(TextBuffer& text);
  void take_bytes(TextBuffer& text, const std::byte* from, std::size_t count);
  void take_device_byte(uint8_t byte);
  [[noreturn]] void refuse_long_line(TextBuffer& text, const std::byte* from);
  void make_room(std::size_t length);

  Source& source_;
  // The line being built, its storage kept from line to line; its length
  // so far, dropped bytes included; whether it is being dropped, and the
  // rule it is read by.
  Line assembling_;
  // The caller's line during a read_line, whose storage make_room may take.
  Line* handed_in_ = nullptr;
  std::size_t assembled_length_ = 0;
  bool dropping_ = false;
  bool line_feed_in_line_ = false;
  DropRule rule_;
};

// ---- The reader's rules, for every Source ------------------------------

// A line's storage grows in whole pieces, and never past the string limit.
// Past a few pieces it takes the whole limit at once: every growth copies
// the line into new storage while the old is still held, and where data,
// heap and stack share one 64 KiB segment (the DOS build) a line grown a
// piece at a time towards 32 KiB would need room for two copies of itself.
inline constexpr std::size_t PIECES_BEFORE_THE_LIMIT = 4;
inline std::size_t piece_capacity(std::size_t length) {
  const std::size_t pieces = (length + LINE_PIECE_SIZE - 1) / LINE_PIECE_SIZE;
  if (pieces > PIECES_BEFORE_THE_LIMIT) return MAX_STRING_LENGTH;
  return std::min(pieces * LINE_PIECE_SIZE, MAX_STRING_LENGTH);
}

}  // namespace tandifex

// The reader's steps, defined where every Source can inline them.
#include "io/text_reader_byte_steps.h"
#include "io/text_reader_steps.h"
