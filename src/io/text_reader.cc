#include "io/text_reader.h"

#include <algorithm>

#include "frame/messages.h"
#include "io/text_scan.h"

namespace tandifex {

namespace {

// A line's storage grows in whole pieces, and never past the string limit.
std::size_t piece_capacity(std::size_t length) {
  const std::size_t pieces = (length + LINE_PIECE_SIZE - 1) / LINE_PIECE_SIZE;
  return std::min(pieces * LINE_PIECE_SIZE, MAX_STRING_LENGTH);
}

}  // namespace

// ---- The next byte -----------------------------------------------------

bool TextReader::load(TextBuffer& text) {
  if (!text.more_data) return false;
  return source_.refill(text);
}

// ---- The line being built ----------------------------------------------

inline void TextReader::start_line(const DropRule& rule) {
  assembling_.clear();
  assembled_length_ = 0;
  dropping_ = false;
  drop_mark_ = rule.mark;
}

// Adds bytes of the buffer to the line being built; the buffer's position
// is already past them. The limit is on the line's length, dropped bytes
// included; memory is asked for in pieces as the line reaches them. The
// first byte decides whether the line is dropped by the mark; the bytes of
// a dropped line are counted, not copied.
inline void TextReader::take_bytes(TextBuffer& text, const std::byte* from, std::size_t count) {
  const std::size_t length = assembled_length_ + count;
  if (length > MAX_LINE_LENGTH) [[unlikely]] {
    refuse_long_line(text, from);
  }
  if (length > assembling_.capacity()) [[unlikely]] {
    make_room(length);
  }
  if (assembled_length_ == 0) dropping_ = drop_mark_.has_value() && *from == *drop_mark_;
  if (!dropping_) assembling_.append_within_capacity(from, count);
  assembled_length_ = length;
}

// A byte from a named device, which hands its bytes out one at a time: the
// same rules as take_bytes, for one byte already consumed.
void TextReader::take_device_byte(uint8_t byte) {
  if (assembled_length_ == MAX_LINE_LENGTH) source_.refuse(error::ILLEGAL_FUNCTION_CALL);
  const std::size_t length = assembled_length_ + 1;
  if (length > assembling_.capacity()) make_room(length);
  const std::byte b{byte};
  if (assembled_length_ == 0) dropping_ = drop_mark_.has_value() && b == *drop_mark_;
  if (!dropping_) assembling_.append_within_capacity(&b, 1);
  assembled_length_ = length;
}

void TextReader::refuse_long_line(TextBuffer& text, const std::byte* from) {
  // The byte that makes the line too long is taken, and no more.
  const std::size_t room = MAX_LINE_LENGTH - assembled_length_;
  text.position = static_cast<uint16_t>(static_cast<std::size_t>(from - text.buffer) + room + 1);
  source_.refuse(error::ILLEGAL_FUNCTION_CALL);
}

void TextReader::make_room(std::size_t length) {
  if (!assembling_.reserve(piece_capacity(length))) source_.refuse(error::OUT_OF_STRING_SPACE);
}

// ---- Lines of a file ---------------------------------------------------

void TextReader::read_line(TextBuffer& text, Line& line, const DropRule& rule) {
  for (;;) {
    if (rule.mark && text.position < text.fill && text.buffer[text.position] == *rule.mark) {
      pass_marked_lines(text, static_cast<uint8_t>(*rule.mark));
    }
    if (!data_ahead(text)) source_.refuse(error::INPUT_PAST_END);
    start_line(rule);
    // A marked line here is one pass_marked_lines could not pass over, or
    // the first of a new buffer; either way the byte rules take it.
    if (rule.marks(text.buffer[text.position]) || !take_whole_line(text)) take_line_bytes(text);
    if (line_is_kept(rule)) {
      finish_line(line);
      return;
    }
  }
}

// Takes a line that ends with CR LF in the buffer as it stands and has no
// other stop before its CR, as take_line_bytes would take it, in one step:
// its bytes are one run. Answers false, having taken nothing, for any other
// line, which is then left to the byte rules.
//
// This is the one place a line is found whole in the buffer, `line` to
// `stop.at`, before any of it is copied: a reading that hands such a line
// straight to its writer would hand on this span here instead of taking it
// into the line being built.
inline bool TextReader::take_whole_line(TextBuffer& text) {
  const std::byte* const buffer = text.buffer;
  const std::byte* const end = buffer + text.fill;
  const std::byte* const line = buffer + text.position;
  const Stop stop = find_stop(line, end, text.mark_ends_data());
  if (stop.reason != StopReason::CarriageReturn || end - stop.at < 2 ||
      static_cast<uint8_t>(stop.at[1]) != LF) {
    return false;
  }
  const auto length = static_cast<std::size_t>(stop.at - line);
  if (length > MAX_LINE_LENGTH) return false;
  if (length != 0) {
    // As take_bytes: the run is consumed, its CR not yet, when room is asked for.
    text.position = static_cast<uint16_t>(stop.at - buffer);
    take_bytes(text, line, length);
  }
  text.position = static_cast<uint16_t>(stop.at + 2 - buffer);
  return true;
}

// Passes over the lines that begin with the mark and end with CR LF in the
// buffer as it stands, as reading them would, without gathering them. Each
// still gets its room in memory. Anything else, a line too long included,
// is left for the byte rules.
inline void TextReader::pass_marked_lines(TextBuffer& text, uint8_t mark) {
  const std::byte* const buffer = text.buffer;
  const std::byte* const end = buffer + text.fill;
  const bool mark_ends_data = text.mark_ends_data();
  const std::byte* line = buffer + text.position;
  for (;;) {
    const MarkedPass pass =
        pass_marked(buffer, line, end, mark, mark_ends_data, assembling_.capacity());
    line = pass.next;
    text.position = static_cast<uint16_t>(line - buffer);
    if (pass.grown == 0) return;
    // The line counts as read when its room is asked for.
    make_room(pass.grown);
  }
}

// Takes the bytes of one line, up to and with its line end. Runs of
// ordinary bytes are taken whole; only the bytes a scan stops at need a
// decision.
inline void TextReader::take_line_bytes(TextBuffer& text) {
  const bool mark_ends_data = text.mark_ends_data();
  for (;;) {
    if (text.position == text.fill && !load(text)) return;
    const std::byte* const run = text.buffer + text.position;
    const Stop stop = find_stop(run, text.buffer + text.fill, mark_ends_data);
    text.position = static_cast<uint16_t>(stop.at - text.buffer);
    if (stop.at != run) take_bytes(text, run, static_cast<std::size_t>(stop.at - run));
    switch (stop.reason) {
      case StopReason::SpanEnd:
        continue;
      case StopReason::EndOfData:
        text.more_data = false;  // the mark stays unread
        return;
      case StopReason::CarriageReturn:
        // One LF right after the CR belongs to the line end.
        ++text.position;
        if (data_ahead(text) && static_cast<uint8_t>(text.buffer[text.position]) == LF) {
          ++text.position;
        }
        return;
      case StopReason::LineFeed:
        ++text.position;
        take_bytes(text, stop.at, 1);
        if (!take_after_line_feed(text)) return;
        continue;
      case StopReason::Nul:
        ++text.position;  // dropped
        continue;
    }
  }
}

// After an LF, further LFs belong to the line, and so does one CR: it does
// not end the line there. A NUL there is dropped and ends the run of them.
// Answers false when the data ends first.
bool TextReader::take_after_line_feed(TextBuffer& text) {
  for (;;) {
    if (!data_ahead(text)) return false;
    const std::byte* const at = text.buffer + text.position;
    const auto byte = static_cast<uint8_t>(*at);
    if (byte != LF && byte != CR && byte != NUL) return true;
    ++text.position;
    if (byte == NUL) return true;
    take_bytes(text, at, 1);
    if (byte == CR) return true;
  }
}

// ---- Lines of a named device -------------------------------------------

void TextReader::read_line(ByteSource& device, Line& line, const DropRule& rule) {
  for (;;) {
    std::optional<uint8_t> byte = device.next_byte();
    if (!byte) source_.refuse(error::INPUT_PAST_END);
    start_line(rule);
    bool after_line_feed = false;
    // On a device the byte after a CR is left for the next read.
    for (; byte; byte = device.next_byte()) {
      const uint8_t b = *byte;
      if (after_line_feed) {
        if (b == LF) {
          take_device_byte(b);
          continue;
        }
        after_line_feed = false;
        if (b != NUL) take_device_byte(b);
        continue;
      }
      if (b == CR) break;
      if (b == NUL) continue;
      take_device_byte(b);
      if (b == LF) after_line_feed = true;
    }
    if (line_is_kept(rule)) {
      finish_line(line);
      return;
    }
  }
}

}  // namespace tandifex
