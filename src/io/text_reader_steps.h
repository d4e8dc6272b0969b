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
  plain_to_end_ = nullptr;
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
  plain_to_end_ = nullptr;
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
// a dropped line are counted, not copied, and so are those of a line read
// in place (`copy` false).
template <typename Source>
inline void TextReader<Source>::take_bytes(TextBuffer& text, const std::byte* from,
                                           std::size_t count, bool copy) {
  const std::size_t length = assembled_length_ + count;
  if (length > MAX_LINE_LENGTH) [[unlikely]] {
    refuse_long_line(text, from);
  }
  if (length > assembling_.capacity()) [[unlikely]] {
    make_room(length);
  }
  if (assembled_length_ == 0) dropping_ = rule_.marks(*from);
  if (copy && !dropping_) assembling_.append_within_capacity(from, count);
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
inline void TextReader<Source>::read_line(TextBuffer& text, Line& line, const DropRule& rule,
                                          bool first_not_whole) {
  handed_in_ = &line;
  for (bool not_whole = first_not_whole;; not_whole = false) {
    // A line known not to be whole is neither passed over nor taken whole:
    // it is left to the byte rules without looking again, unless it is
    // marked and runs on into the next load with nothing yet to decide,
    // which the pass reads across the load.
    if (rule.mark && text.position < text.fill && text.buffer[text.position] == *rule.mark &&
        (!not_whole || text.buffer + text.position == plain_to_end_)) {
      pass_marked_lines(text, rule, not_whole);
      not_whole = false;
    }
    if (!data_ahead(text)) source_.refuse(error::INPUT_PAST_END);
    start_line(rule);
    if (not_whole && text.buffer + text.position == plain_to_end_) {
      // A line that runs on into the next load with nothing yet to decide.
      carry_line(text);
    } else if (not_whole || rule.marks(text.buffer[text.position]) || !take_whole_line(text)) {
      // A marked line here is one pass_marked_lines could not pass over, or
      // the first of a new buffer; either way the byte rules take it.
      take_line_bytes(text);
    }
    if (line_is_kept(rule)) {
      finish_line(line);
      return;
    }
  }
}

// The length of the line at the buffer's position, when it ends with CR LF
// in the buffer as it stands and has no other stop before its CR, and is
// not too long: its bytes are then one run, up to the CR. Nothing for any
// other line, which is left to the byte rules.
template <typename Source>
inline std::optional<std::size_t> TextReader<Source>::whole_line_length(
    const TextBuffer& text) const {
  const std::byte* const end = text.buffer + text.fill;
  const std::byte* const line = text.buffer + text.position;
  const Stop stop = find_stop(line, end, text.mark_ends_data());
  if (stop.reason != StopReason::CarriageReturn || end - stop.at < 2 ||
      static_cast<uint8_t>(stop.at[1]) != LF) {
    return std::nullopt;
  }
  const auto length = static_cast<std::size_t>(stop.at - line);
  if (length > MAX_LINE_LENGTH) return std::nullopt;
  return length;
}

// Takes a line whole_line_length finds, as take_line_bytes would take it,
// in one step. Answers false, having taken nothing, for any other line.
template <typename Source>
inline bool TextReader<Source>::take_whole_line(TextBuffer& text) {
  const std::optional<std::size_t> length = whole_line_length(text);
  if (!length) return false;
  const std::byte* const line = text.buffer + text.position;
  if (*length != 0) {
    // As take_bytes: the run is consumed, its CR not yet, when room is asked for.
    text.position = static_cast<uint16_t>(text.position + *length);
    take_bytes(text, line, *length);
  }
  text.position = static_cast<uint16_t>(text.position + 2);
  return true;
}

template <typename Source>
inline std::optional<std::span<const std::byte>> TextReader<Source>::read_line_in_place(
    TextBuffer& text, Line& line, const DropRule& rule) {
  // A one-byte buffer never holds a line whole.
  if (text.buffer_size == 1) return std::nullopt;
  handed_in_ = &line;
  for (;;) {
    if (rule.mark && text.position < text.fill && text.buffer[text.position] == *rule.mark) {
      pass_marked_lines(text, rule);
    }
    // The buffer used up, the end of the data and a line pass_marked_lines
    // left are read_line's.
    if (text.position == text.fill) return std::nullopt;
    const std::byte first = text.buffer[text.position];
    if (rule.marks(first) ||
        (text.mark_ends_data() && static_cast<uint8_t>(first) == END_OF_DATA_MARK)) {
      return std::nullopt;
    }
    const std::optional<std::size_t> length = whole_line_length(text);
    if (!length) return std::nullopt;
    start_line(rule);
    const std::byte* const at = text.buffer + text.position;
    if (*length != 0) {
      text.position = static_cast<uint16_t>(text.position + *length);
      take_bytes(text, at, *length, false);
    }
    text.position = static_cast<uint16_t>(text.position + 2);
    if (line_is_kept(rule)) {
      finish_line(line);
      return std::span<const std::byte>(at, *length);
    }
  }
}

template <typename Source>
inline typename TextReader<Source>::WholeRead TextReader<Source>::read_whole_lines(
    TextBuffer& text, Line& line, const DropRule& rule, std::byte* out, std::size_t out_room) {
  if (text.buffer_size == 1 || text.position == text.fill) return {0, false, false};
  // A line is read into the storage that one of the two lines holds,
  // turn about, so neither may need more.
  const WholeLineRule whole{
      rule.mark.has_value(), static_cast<uint8_t>(rule.mark.value_or(std::byte{0})),
      text.mark_ends_data(), rule.min_length, std::min(assembling_.capacity(), line.capacity())};
  const WholeLines done = copy_whole_lines(text.buffer, text.buffer + text.position,
                                           text.buffer + text.fill, whole, out, out_room);
  // None of the lines read held an LF.
  if (done.next != text.buffer + text.position) line_feed_in_line_ = false;
  text.position = static_cast<uint16_t>(done.next - text.buffer);
  if (done.plain_to_end()) plain_to_end_ = done.next;
  // Each kept line hands its storage over as read_line's does.
  if (done.kept % 2 != 0) {
    assembling_.clear();
    finish_line(line);
  }
  return {done.written, done.last_kept(), done.whole_next()};
}

// Passes over the lines that begin with the mark and end with CR LF in the
// buffer as it stands, as reading them would, without gathering them. Each
// still gets its room in memory. Anything else, a line too long included,
// is left for the byte rules. A marked line that goes on into the next load
// with nothing but ordinary bytes is read across it: its bytes here taken,
// the buffer loaded, and the pass goes on with it in the buffer loaded
// (`carry_first`: the line at the position is one such line).
template <typename Source>
inline void TextReader<Source>::pass_marked_lines(TextBuffer& text, const DropRule& rule,
                                                  bool carry_first) {
  const auto mark = static_cast<uint8_t>(*rule.mark);
  const std::byte* const buffer = text.buffer;
  const bool mark_ends_data = text.mark_ends_data();
  bool carry = carry_first;
  for (;;) {
    std::size_t carried = 0;
    if (carry) {
      // The data ended never leaves a line to carry; the guard keeps the
      // end of the data where read_line looks for it all the same.
      if (!text.more_data) {
        plain_to_end_ = buffer + text.position;
        return;
      }
      start_line(rule);
      const std::byte* const first = buffer + text.position;
      text.position = text.fill;
      take_bytes(text, first, static_cast<std::size_t>(text.fill - (first - buffer)));
      // The data ending there ends the line.
      if (!load(text)) return;
      carried = assembled_length_;
    }
    const MarkedPass pass = pass_marked(buffer, buffer + text.position, buffer + text.fill, mark,
                                        mark_ends_data, assembling_.capacity(), carried);
    if (carried != 0 && pass.next == buffer + text.position) {
      // The line carried in needs the byte rules for its rest.
      take_line_bytes(text);
      carry = false;
      continue;
    }
    text.position = static_cast<uint16_t>(pass.next - buffer);
    if (pass.grown != 0) {
      // The line counts as read when its room is asked for.
      make_room(pass.grown);
      carry = false;
      continue;
    }
    if (!pass.plain_to_end) return;
    carry = true;
  }
}

// Takes the line begun at the buffer's position, which holds only ordinary
// bytes up to the buffer's end, as take_line_bytes would: its bytes taken,
// the buffer loaded again, and the rest up to its CR LF taken in one piece
// where that is all it has; anything else there is the byte rules'.
template <typename Source>
inline void TextReader<Source>::carry_line(TextBuffer& text) {
  const std::byte* const first = text.buffer + text.position;
  text.position = text.fill;
  take_bytes(text, first, static_cast<std::size_t>(text.fill - (first - text.buffer)));
  if (!load(text)) return;
  const std::byte* const run = text.buffer;
  const std::byte* const end = run + text.fill;
  const Stop stop = find_stop(run, end, text.mark_ends_data());
  if (stop.reason != StopReason::CarriageReturn || end - stop.at < 2 ||
      static_cast<uint8_t>(stop.at[1]) != LF) {
    take_line_bytes(text);
    return;
  }
  // As take_line_bytes: the run is consumed, its CR not yet, when room is asked for.
  text.position = static_cast<uint16_t>(stop.at - run);
  if (stop.at != run) take_bytes(text, run, static_cast<std::size_t>(stop.at - run));
  text.position = static_cast<uint16_t>(text.position + 2);
}

template <typename Source>
inline typename TextReader<Source>::CarriedLine TextReader<Source>::read_line_carried(
    TextBuffer& text, Line& line, const DropRule& rule, std::byte* out) {
  handed_in_ = &line;
  start_line(rule);
  const std::byte* const first = text.buffer + text.position;
  const auto head = static_cast<std::size_t>(text.fill - text.position);
  // As carry_line: the bytes here counted, and given their room, before
  // the load; only their copy goes elsewhere.
  text.position = text.fill;
  take_bytes(text, first, head, false);
  std::memcpy(out, first, head);
  std::span<const std::byte> rest;
  if (load(text)) {
    const std::byte* const run = text.buffer;
    const std::byte* const end = run + text.fill;
    const Stop stop = find_stop(run, end, text.mark_ends_data());
    if (stop.reason != StopReason::CarriageReturn || end - stop.at < 2 ||
        static_cast<uint8_t>(stop.at[1]) != LF) {
      // The rest is the byte rules', after the bytes so far, gathered now.
      // Not marked, so not being dropped; the room is already held.
      assembling_.append_within_capacity(out, head);
      take_line_bytes(text);
      if (!line_is_kept(rule)) return {0, {}, CarriedRead::Dropped};
      finish_line(line);
      return {0, {}, CarriedRead::InLine};
    }
    text.position = static_cast<uint16_t>(stop.at - run);
    if (stop.at != run) take_bytes(text, run, static_cast<std::size_t>(stop.at - run), false);
    text.position = static_cast<uint16_t>(text.position + 2);
    rest = std::span<const std::byte>(run, stop.at);
  }
  // Too short, to be read on from by read_line.
  if (!line_is_kept(rule)) return {0, {}, CarriedRead::Dropped};
  finish_line(line);
  return {head, rest, CarriedRead::Kept};
}

// Takes the bytes of one line, up to and with its line end. Runs of
// ordinary bytes are taken whole; only the bytes a scan stops at need a
// decision.
template <typename Source>
inline void TextReader<Source>::take_line_bytes(TextBuffer& text) {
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
    // The line that goes on into the next load, as a scan found it.
    const Stop stop = run == plain_to_end_
                          ? Stop{text.buffer + text.fill, StopReason::SpanEnd}
                          : find_stop(run, text.buffer + text.fill, mark_ends_data);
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
