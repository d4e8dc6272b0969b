// The one line that a host with a standard error of its own, apart from the
// screen, leaves there when a run ends with a run-time error that nothing
// showed: the program's name, the name the error concerns, the error's text
// and number, and a hint where the cause is nearly always the same.
//
//   tandifex: nosuch.cfg: File not found (run-time error 53)
//
// On DOS standard error is the screen, and the run stays silent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tandifex {

// Which of the run's two names the error struck.
enum class ErrorSubject : uint8_t { None, Source, Output };

// What the run saw of its first error.
struct ErrorFacts {
  uint8_t number = 0;
  ErrorSubject subject = ErrorSubject::None;
  // The source's name as it was typed, before a to z were upper-cased.
  std::string_view source_as_typed;
  // Whether the line being read when the error struck held an LF.
  bool line_held_line_feed = false;
};

// A line in room of its own: the program end writes it without asking for
// memory, which may be what ran out.
class ErrorLine {
 public:
  static constexpr std::size_t CAPACITY = 1024;

  // Whatever no longer fits is left off.
  void append(std::string_view text);
  void push_back(char c);
  std::string_view text() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, CAPACITY> bytes_{};
  std::size_t size_ = 0;
};

// "tandifex: NAME: TEXT (run-time error N)", and "; HINT" where one fits;
// without "NAME: " when the error concerns no name. No line end.
ErrorLine error_line(const ErrorFacts& facts);

// Appends `name` as coreutils quotes a file name in its messages: as it
// stands when nothing in it means anything to a shell; otherwise in single
// quotes (double quotes when it holds a single quote and nothing that
// double quotes would change), with every control byte, and every byte
// that is not part of a printable UTF-8 character, written as $'\ooo' or
// $'\n'. A crafted name can thus send no terminal sequence.
void append_quoted_name(ErrorLine& line, std::string_view name);

}  // namespace tandifex
