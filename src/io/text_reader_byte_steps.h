// TextReader's steps that take a byte at a time (text_reader.h): a file
// read through a buffer of one byte, as a character device opened through
// DOS has, and the lines of a named device. A template's steps, so a
// header; text_reader.h includes it, and nothing else needs to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "io/text_reader.h"

namespace tandifex {

// take_line_bytes for a buffer of one byte, as a character device opened
// through DOS has: each byte is decided as it comes, by the same rules as
// the byte a scan stops at, since setting up a scan for every byte would
// cost more than the byte.
template <typename Source>
inline void TextReader<Source>::take_line_bytes_singly(TextBuffer& text) {
  const bool mark_ends_data = text.mark_ends_data();
  for (;;) {
    if (text.position == text.fill && !take_ordinary_bytes_singly(text)) return;
    const std::byte* const at = text.buffer + text.position;
    // Most bytes are above every byte with a rule of its own.
    if (static_cast<uint8_t>(*at) > END_OF_DATA_MARK) [[likely]] {
      ++text.position;
      take_bytes(text, at, 1);
      continue;
    }
    switch (static_cast<uint8_t>(*at)) {
      case END_OF_DATA_MARK:
        if (mark_ends_data) {
          text.more_data = false;  // the mark stays unread
          return;
        }
        break;
      case CR:
        // One LF right after the CR belongs to the line end.
        ++text.position;
        if (data_ahead(text) && static_cast<uint8_t>(text.buffer[text.position]) == LF) {
          ++text.position;
        }
        return;
      case LF:
        ++text.position;
        line_feed_in_line_ = true;
        take_bytes(text, at, 1);
        if (!take_after_line_feed(text)) return;
        continue;
      case NUL:
        ++text.position;  // dropped
        continue;
      default:
        break;
    }
    ++text.position;
    take_bytes(text, at, 1);
  }
}

// Reads the next bytes into the used-up one-byte buffer, one read each, and
// takes them while they are above every byte with a rule of its own: what
// take_bytes does for each, with where the line's next byte goes and how
// far it may go held here between the reads. The first byte of a line, and
// one that reaches the capacity or the limit, go through take_bytes itself.
// Answers false when the data ends, else true with the byte it stopped at
// loaded and unread. Out of line, so that what the loop holds has the
// registers to itself.
template <typename Source>
bool TextReader<Source>::take_ordinary_bytes_singly(TextBuffer& text) {
  if (!text.more_data) return false;
  // While the run goes on, the buffer's byte is one read and used up.
  text.fill = 1;
  text.position = 1;
  auto reads = source_.byte_reads(text);
  const std::byte* const at = text.buffer;
  // Every byte goes into the line's storage, as a line being dropped has
  // room for its bytes too: a kept line's length is then its size, a
  // dropped one keeps none of them. Below `bound` a byte needs no more
  // room; a bound at the start sends the line's first byte, which decides
  // whether it is dropped, to take_bytes.
  std::byte* put = assembling_.storage() + assembled_length_;
  std::byte* bound = assembled_length_ == 0 ? put : ordinary_bytes_bound();
  for (;;) {
    if (!reads.next()) {
      text.more_data = false;
      break;
    }
    if (static_cast<uint8_t>(*at) <= END_OF_DATA_MARK) {
      text.position = 0;
      break;
    }
    if (put >= bound) [[unlikely]] {
      finish_ordinary_bytes(put);
      take_bytes(text, at, 1);
      put = assembling_.storage() + assembled_length_;
      bound = ordinary_bytes_bound();
      continue;
    }
    *put++ = *at;
  }
  finish_ordinary_bytes(put);
  return text.more_data;
}

// Where in the line's storage take_ordinary_bytes_singly must stop and ask
// for room, or refuse the line.
template <typename Source>
inline std::byte* TextReader<Source>::ordinary_bytes_bound() {
  return assembling_.storage() + std::min(assembling_.capacity(), MAX_LINE_LENGTH);
}

// take_ordinary_bytes_singly's length handed back to the line being built.
template <typename Source>
inline void TextReader<Source>::finish_ordinary_bytes(const std::byte* put) {
  const auto length = static_cast<std::size_t>(put - assembling_.storage());
  assembled_length_ = length;
  if (!dropping_) assembling_.set_size(length);
}

// After an LF, further LFs belong to the line, and so does one CR: it does
// not end the line there. A NUL there is dropped and ends the run of them.
// Answers false when the data ends first.
template <typename Source>
inline bool TextReader<Source>::take_after_line_feed(TextBuffer& text) {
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

template <typename Source>
inline void TextReader<Source>::read_line(ByteSource& device, Line& line, const DropRule& rule) {
  handed_in_ = &line;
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
      if (b == LF) line_feed_in_line_ = after_line_feed = true;
      take_device_byte(b);
    }
    if (line_is_kept(rule)) {
      finish_line(line);
      return;
    }
  }
}

}  // namespace tandifex
