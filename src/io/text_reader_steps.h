// TextReader's steps (text_reader.h): the next byte, the line being built,
// and the lines of a file read through its buffer. The steps that take a
// byte at a time (a one-byte buffer, a named device) are in
// text_reader_byte_steps.h. A template's steps, so headers; text_reader.h
// includes both, and nothing else needs to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "io/text_reader.h"

namespace tandifex {

// ---- The next byte -----------------------------------------------------

template <typename Source>
inline bool TextReader<Source>::load(TextBuffer& text) {
  if (!text.more_data) return false;
  return source_.refill(text, text.buffer);
}

// The load under a kept line that goes on past the buffer, where the line
// already holds room for a whole buffer's worth more: the bytes are read
// straight to the line's end, and when they are all ordinary and keep the
// line within its longest, they are the line's, taken as take_line_bytes
// would take them, with no copy through the buffer. Otherwise they go to
// the buffer, which is then as load leaves it, for the byte rules.
template <typename Source>
inline bool TextReader<Source>::load_into_line(TextBuffer& text) {
  if (!text.more_data) return false;
  std::byte* const into = assembling_.storage() + assembling_.size();
  if (!source_.refill(text, into)) return false;
  const std::byte* const end = into + text.fill;
  const Stop stop = find_stop(into, end, text.mark_ends_data());
  if (stop.reason == StopReason::SpanEnd && assembled_length_ + text.fill <= MAX_LINE_LENGTH) {
    text.position = text.fill;
    assembling_.set_size(assembling_.size() + text.fill);
    assembled_length_ += text.fill;
    return true;
  }
  std::memcpy(text.buffer, into, text.fill);
  return true;
}

// ---- The line being built ----------------------------------------------

template <typename Source>
inline void TextReader<Source>::start_line(const DropRule& rule) {
  assembling_.clear();
  assembled_length_ = 0;
  dropping_ = false;
  line_feed_in_line_ = false;
  rule_ = rule;
}

// Adds bytes of the buffer to the line being built; the buffer's position
// is already past them. The limit is on the line's length, dropped bytes
// included; memory is asked for in pieces as the line reaches them. The
// first byte decides whether the line is dropped by the mark; the bytes of
// a dropped line are counted, not copied.
template <typename Source>
inline void TextReader<Source>::take_bytes(TextBuffer& text, const std::byte* from,
                                           std::size_t count) {
  const std::size_t length = assembled_length_ + count;
  if (length > MAX_LINE_LENGTH) [[unlikely]] {
    refuse_long_line(text, from);
  }
  if (length > assembling_.capacity()) [[unlikely]] {
    make_room(length);
  }
  if (assembled_length_ == 0) dropping_ = rule_.marks(*from);
  if (!dropping_) assembling_.append_within_capacity(from, count);
  assembled_length_ = length;
}

// A byte from a named device, which hands its bytes out one at a time: the
// same rules as take_bytes, for one byte already consumed.
template <typename Source>
inline void TextReader<Source>::take_device_byte(uint8_t byte) {
  if (assembled_length_ == MAX_LINE_LENGTH) source_.refuse(error::ILLEGAL_FUNCTION_CALL);
  const std::size_t length = assembled_length_ + 1;
  if (length > assembling_.capacity()) make_room(length);
  const std::byte b{byte};
  if (assembled_length_ == 0) dropping_ = rule_.marks(b);
  if (!dropping_) assembling_.append_within_capacity(&b, 1);
  assembled_length_ = length;
}

template <typename Source>
inline void TextReader<Source>::refuse_long_line(TextBuffer& text, const std::byte* from) {
  // The byte that makes the line too long is taken, and no more.
  const std::size_t room = MAX_LINE_LENGTH - assembled_length_;
  text.position = static_cast<uint16_t>(static_cast<std::size_t>(from - text.buffer) + room + 1);
  source_.refuse(error::ILLEGAL_FUNCTION_CALL);
}

template <typename Source>
inline void TextReader<Source>::make_room(std::size_t length) {
  const std::size_t capacity = piece_capacity(length);
  if (assembling_.reserve(capacity)) return;
  // No memory for a store of the whole limit: the line handed in, into
  // which the line before this one was swapped, gives its own over when it
  // is one, so that two long lines in a row need one long store, not two
  // (the DOS build has room for one). The line handed in is then empty: its
  // caller has done with it, as the pass has written it out. In every other
  // case a failed read leaves it as it was.
  if (capacity == MAX_STRING_LENGTH && handed_in_ != nullptr &&
      handed_in_->capacity() == MAX_STRING_LENGTH) {
    assembling_.take_storage(*handed_in_);
    return;
  }
  source_.refuse(error::OUT_OF_STRING_SPACE);
}

// ---- Lines of a file ---------------------------------------------------

template <typename Source>
inline void TextReader<Source>::read_line(TextBuffer& text, Line& line, const DropRule& rule) {
  handed_in_ = &line;
  for (;;) {
    if (!data_ahead(text)) source_.refuse(error::INPUT_PAST_END);
    if (text.buffer_size == 1) {
      start_line(rule);
      take_line_bytes_singly(text);
    } else {
      // The dropped lines whole in the buffer are passed over together; the
      // cursor stops at a kept one, for it goes nowhere but to `line`.
      const WholeRun run = take_whole_lines(text, line, rule, nullptr, 0);
      start_line(rule);
      if (run.next_ending == LineEnding::CrLf) {
        take_whole_line(text, run.next, run.next_end);
      } else {
        // The buffer used up, or its 1Ah reached: the next line's own look.
        if (!data_waits(text)) continue;
        take_line_bytes(text, run.next_ending == LineEnding::SpanEnd);
      }
    }
    if (line_is_kept(rule)) {
      finish_line(line);
      return;
    }
  }
}

template <typename Source>
inline typename TextReader<Source>::Copied TextReader<Source>::copy_kept_lines(
    TextBuffer& text, TextBuffer& output, Line& line, const DropRule& rule) {
  if (text.buffer_size == 1) {
    read_line(text, line, rule);
    return Copied::LineToWrite;
  }
  handed_in_ = &line;
  const auto to_output = [&](std::size_t carried = 0) {
    return take_whole_lines(text, line, rule, output.buffer + output.position,
                            std::size_t{output.buffer_size} - output.position, carried);
  };
  WholeRun run = to_output();
  for (;;) {
    // Counted at once: a line read after them may fail.
    output.position = static_cast<uint16_t>(output.position + run.written);
    if (run.next_ending == LineEnding::SpanEnd && text.position != text.fill) {
      // The line runs on into the next load, ordinary bytes of data to the
      // buffer's end: its bytes here taken, as the byte rules take them,
      // and the buffer loaded. Its rest, when the line is dropped, is
      // passed over with the lines after it.
      start_line(rule);
      const std::byte* const first = text.buffer + text.position;
      text.position = text.fill;
      take_bytes(text, first, static_cast<std::size_t>(text.fill - (first - text.buffer)));
      if (load(text)) {
        run = to_output(assembled_length_);
        if (text.position != 0) continue;
        if (run.next_ending == LineEnding::CrLf) {
          take_whole_line(text, run.next, run.next_end);
        } else {
          take_line_bytes(text, run.next_ending == LineEnding::SpanEnd);
        }
      }
    } else {
      if (run.last_kept && !data_waits(text)) return Copied::BufferUsedUp;
      // What the cursor found of the next line holds only while the buffer
      // is not loaded again.
      const bool loads = text.position == text.fill;
      if (!data_ahead(text)) source_.refuse(error::INPUT_PAST_END);
      if (loads) {
        run = to_output();
        continue;
      }
      start_line(rule);
      if (run.next_ending == LineEnding::CrLf) {
        take_whole_line(text, run.next, run.next_end);
      } else {
        take_line_bytes(text);
      }
    }
    if (line_is_kept(rule)) {
      finish_line(line);
      return Copied::LineToWrite;
    }
    run = to_output();
  }
}

// The lines whole in the buffer from its position on, as copy_whole_lines
// reads them; `carried` as copy_whole_lines takes it, for the line being
// built. A line is read into the storage that one of the two lines holds,
// turn about, and only while that storage needs no more: each kept line
// hands its storage over as read_line's does.
template <typename Source>
inline WholeRun TextReader<Source>::take_whole_lines(TextBuffer& text, Line& line,
                                                     const DropRule& rule, std::byte* out,
                                                     std::size_t out_room, std::size_t carried) {
  const std::byte* const from = text.buffer + text.position;
  const WholeRun run = copy_whole_lines(
      text.buffer, from, text.buffer + text.fill,
      {rule, assembling_.capacity(), line.capacity(), text.mark_ends_data(), out, out_room,
       carried, dropping_});
  if (run.next != from) {
    // None of the lines read held an LF.
    line_feed_in_line_ = false;
    text.position = static_cast<uint16_t>(run.next - text.buffer);
    if (run.kept % 2 != 0) {
      assembling_.clear();
      finish_line(line);
    }
  }
  return run;
}

// Takes the line from `line` to its CR, with the LF after it, as the byte
// rules would take it, in one step: the cursor found it whole.
template <typename Source>
inline void TextReader<Source>::take_whole_line(TextBuffer& text, const std::byte* line,
                                                const std::byte* cr) {
  // As take_line_bytes: the run is consumed, its CR not yet, when room is
  // asked for.
  text.position = static_cast<uint16_t>(cr - text.buffer);
  if (cr != line) take_bytes(text, line, static_cast<std::size_t>(cr - line));
  text.position = static_cast<uint16_t>(text.position + 2);
}

// Takes the bytes of one line, up to and with its line end. Runs of
// ordinary bytes are taken whole; only the bytes a scan stops at need a
// decision. `plain_to_end`: the cursor found nothing but ordinary bytes
// from the buffer's position to its end, which then need no scan again.
template <typename Source>
inline void TextReader<Source>::take_line_bytes(TextBuffer& text, bool plain_to_end) {
  if (text.buffer_size == 1) {
    take_line_bytes_singly(text);
    return;
  }
  const bool mark_ends_data = text.mark_ends_data();
  for (;;) {
    if (text.position == text.fill) {
      // A kept line's bytes, once it has some, need not pass through the
      // buffer while it has room held for a buffer's worth of them.
      const bool into_line = assembled_length_ != 0 && !dropping_ &&
                             assembling_.capacity() - assembling_.size() >= text.buffer_size;
      if (!(into_line ? load_into_line(text) : load(text))) return;
      if (text.position == text.fill) continue;
    }
    const std::byte* const run = text.buffer + text.position;
    const Stop stop = plain_to_end ? Stop{text.buffer + text.fill, StopReason::SpanEnd}
                                   : find_stop(run, text.buffer + text.fill, mark_ends_data);
    plain_to_end = false;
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
        line_feed_in_line_ = true;
        take_bytes(text, stop.at, 1);
        if (!take_after_line_feed(text)) return;
        continue;
      case StopReason::Nul: {
        // Dropped, and the NULs behind it with it: a run of them is passed
        // over at the speed of a compare, not a scan apiece.
        const std::byte* at = stop.at + 1;
        const std::byte* const end = text.buffer + text.fill;
        for (uint64_t word = 0; end - at >= 8; at += 8) {
          std::memcpy(&word, at, 8);
          if (word != 0) break;
        }
        while (at != end && *at == std::byte{NUL}) ++at;
        text.position = static_cast<uint16_t>(at - text.buffer);
        continue;
      }
    }
  }
}

}  // namespace tandifex
