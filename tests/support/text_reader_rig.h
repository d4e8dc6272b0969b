// The text reader alone, over the bytes of a string read through a buffer of
// a chosen size: no channel table, no frame and no DOS. Only a line's memory
// comes from a simulated machine, which counts what is held.
//
// Also the switch of the look from the environment: where
// TANDIFEX_NARROW_SCAN is set to "words", apply_scan_override forces the
// DOS build's look of four bytes a word, and set to anything else but "0",
// the narrowest vector look (SSE2), so that one test binary or fuzz target
// runs the same rules on every look.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "io/text_reader.h"
#include "io/text_scan.h"
#include "support/simulated_machine.h"

namespace tandifex {

inline void apply_scan_override() {
  const char* const narrow = std::getenv("TANDIFEX_NARROW_SCAN");
  if (narrow == nullptr || std::strcmp(narrow, "0") == 0) return;
  TEST_use_scan_width(std::strcmp(narrow, "words") == 0 ? ScanWidth::Words : ScanWidth::Narrow);
}

// A refusal of the reader, thrown out of StringSource::refuse.
struct TextRefused {
  uint16_t number;
};

// The bytes of a string as a file, for TextReader<StringSource>.
class StringSource final {
 public:
  StringSource(std::string bytes, uint16_t buffer_size) : bytes_(std::move(bytes)) {
    storage_.resize(buffer_size);
    text.buffer = storage_.data();
    text.buffer_size = buffer_size;
  }

  bool refill(TextBuffer& into, std::byte* to) {
    const std::size_t count = std::min<std::size_t>(into.buffer_size, bytes_.size() - offset_);
    if (count == 0) {
      into.more_data = false;
      return false;
    }
    std::memcpy(to, bytes_.data() + offset_, count);
    offset_ += count;
    into.fill = static_cast<uint16_t>(count);
    into.position = 0;
    return true;
  }

  // The next byte into a one-byte buffer, as refill reads it.
  struct ByteReads {
    StringSource& source;
    std::byte* into;
    bool next() {
      if (source.offset_ == source.bytes_.size()) return false;
      *into = static_cast<std::byte>(source.bytes_[source.offset_++]);
      return true;
    }
  };
  ByteReads byte_reads(TextBuffer& into) { return ByteReads{*this, into.buffer}; }

  [[noreturn]] void refuse(uint16_t number) { throw TextRefused{number}; }

  TextBuffer text;

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
  std::vector<std::byte> storage_;
};

// What reading a whole string gives: the lines, and the refusal that ended
// the reading (62 at the end of the data).
struct ReadOutcome {
  std::vector<std::string> lines;
  uint16_t ended_with = 0;
};

// Reads `bytes` through a buffer of `buffer_size` bytes, as the stripping
// pass does: at_end, then a line by `rule`, until at_end or a refusal.
inline ReadOutcome read_text(const std::string& bytes, uint16_t buffer_size,
                             const DropRule& rule, bool character_device = false) {
  SimulatedMachine memory;
  StringSource source(bytes, buffer_size);
  source.text.is_character_device = character_device;
  TextReader<StringSource> reader(memory, source);
  ReadOutcome outcome;
  Line line(memory);
  try {
    while (!reader.at_end(source.text)) {
      reader.read_line(source.text, line, rule);
      outcome.lines.emplace_back(line.view());
    }
  } catch (const TextRefused& refused) {
    outcome.ended_with = refused.number;
  }
  return outcome;
}

}  // namespace tandifex
