// The DOS text rules for reading, and the drop rule, in one place.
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
// (TextBuffer, refilled through TextSource) and a named device that hands
// out its bytes one at a time (ByteSource) alike. Its refusals go through
// TextSource::refuse, which does not return. It sees no channel table, no
// frame and no DOS: the caller brings the buffer and the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "io/dos_text.h"
#include "io/line.h"
#include "platform/platform.h"

namespace tandifex {

// Which lines a reading passes over: those whose first byte is `mark`, when
// there is one, and those shorter than `min_length`.
struct DropRule {
  std::optional<std::byte> mark;
  std::size_t min_length = 0;

  bool marks(std::byte first) const { return mark.has_value() && first == *mark; }
  bool drops(bool marked, std::size_t length) const { return marked || length < min_length; }
};

// The rule read_line reads by: every line is kept.
inline constexpr DropRule KEEP_EVERY_LINE{std::nullopt, 0};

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

// Where the reader's file bytes come from, and where its refusals go.
class TextSource {
 public:
  // Fills `text.buffer` anew from its file, setting fill and position;
  // answers false, having cleared more_data, when the file has no more.
  // A refused read raises and does not return.
  virtual bool refill(TextBuffer& text) = 0;
  // Raises the run-time error `number`.
  [[noreturn]] void refuse(uint16_t number) {
    raise_refusal(number);
    std::abort();  // raise_refusal never returns
  }

 protected:
  ~TextSource() = default;
  // Raises the run-time error `number`; must not return.
  virtual void raise_refusal(uint16_t number) = 0;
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

class TextReader {
 public:
  // `memory` is where lines are kept; `source` refills buffers and raises.
  TextReader(Platform& memory, TextSource& source) : source_(source), assembling_(memory) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Whether the file's data has ended: looks at the next byte, loading the
  // buffer where it is used up, and consumes nothing.
  bool at_end(TextBuffer& text) { return !data_ahead(text); }

  // Reads lines until one that `rule` keeps, into `line`; on a failure
  // `line` is as it was. Every line read counts: each may be refused as any
  // line is, and the data ending before a kept line is 62, "Input past end
  // of file". A dropped line is consumed, counted against the longest line
  // and given its room in memory; one that begins with the rule's mark is
  // not copied.
  void read_line(TextBuffer& text, Line& line, const DropRule& rule);
  void read_line(ByteSource& device, Line& line, const DropRule& rule);

 private:
  void start_line(const DropRule& rule);
  bool line_is_kept(const DropRule& rule) const {
    return !rule.drops(dropping_, assembled_length_);
  }
  void finish_line(Line& line) { line.swap(assembling_); }

  bool load(TextBuffer& text);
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
  void pass_marked_lines(TextBuffer& text, uint8_t mark);
  bool take_whole_line(TextBuffer& text);
  void take_line_bytes(TextBuffer& text);
  bool take_after_line_feed(TextBuffer& text);
  void take_bytes(TextBuffer& text, const std::byte* from, std::size_t count);
  void take_device_byte(uint8_t byte);
  [[noreturn]] void refuse_long_line(TextBuffer& text, const std::byte* from);
  void make_room(std::size_t length);

  TextSource& source_;
  // The line being built, its storage kept from line to line; its length
  // so far, dropped bytes included; whether it is being dropped, and by
  // which mark lines are.
  Line assembling_;
  std::size_t assembled_length_ = 0;
  bool dropping_ = false;
  std::optional<std::byte> drop_mark_;
};

}  // namespace tandifex
