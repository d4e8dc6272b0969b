#include "platform/windows/windows_console.h"

#include <algorithm>

namespace tandifex {
namespace {

constexpr int CELL_LINES = 8;
constexpr uint8_t LAST_LINE = CELL_LINES - 1;

// Keys that only change the next key: DOS's keyboard gives nothing for
// them alone.
bool is_modifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint16_t cursor_shape_for(const CONSOLE_CURSOR_INFO& info) {
  if (!info.bVisible) return CURSOR_HIDDEN;
  const auto size = static_cast<int>(std::clamp<DWORD>(info.dwSize, 1, 100));
  const int lines = std::clamp((size * CELL_LINES + 50) / 100, 1, CELL_LINES);
  return static_cast<uint16_t>(((CELL_LINES - lines) << 8) | LAST_LINE);
}

CONSOLE_CURSOR_INFO cursor_info_for(uint16_t shape, const CONSOLE_CURSOR_INFO& current) {
  const auto start = static_cast<uint8_t>(shape >> 8);
  if ((start & 0x20) != 0) return {current.dwSize, FALSE};
  const int first = start & 0x1F;
  const int last = shape & 0x1F;
  // A start line past the end line makes a split cursor on the BIOS; the
  // console has one block, from the start line to the cell's bottom.
  const int lines =
      std::clamp((last >= first ? last - first : LAST_LINE - first) + 1, 1, CELL_LINES);
  return {static_cast<DWORD>(lines * 100 / CELL_LINES), TRUE};
}

VideoState video_state_for(int columns, int rows) {
  VideoState state;
  state.columns = columns > 0 && columns < 80 ? 40 : 80;
  if (rows > 0) state.rows = static_cast<uint8_t>(std::min(rows, 255));
  return state;
}

WindowsConsole::WindowsConsole()
    : output_(::GetStdHandle(STD_OUTPUT_HANDLE)), input_(::GetStdHandle(STD_INPUT_HANDLE)) {}

std::optional<CONSOLE_SCREEN_BUFFER_INFO> WindowsConsole::screen() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(output_, &info)) return std::nullopt;
  return info;
}

VideoState WindowsConsole::video_state() {
  const std::optional<CONSOLE_SCREEN_BUFFER_INFO> info = screen();
  if (!info) return VideoState{};
  return video_state_for(info->srWindow.Right - info->srWindow.Left + 1,
                         info->srWindow.Bottom - info->srWindow.Top + 1);
}

void WindowsConsole::set_video_mode() {
  const std::optional<CONSOLE_SCREEN_BUFFER_INFO> info = screen();
  if (!info) return;
  const SHORT top = info->srWindow.Top;
  const auto rows = static_cast<DWORD>(info->srWindow.Bottom - top + 1);
  const auto cells = rows * static_cast<DWORD>(info->dwSize.X);
  DWORD done = 0;
  ::FillConsoleOutputCharacterA(output_, ' ', cells, COORD{0, top}, &done);
  ::FillConsoleOutputAttribute(output_, 0x07, cells, COORD{0, top}, &done);
  ::SetConsoleCursorPosition(output_, COORD{info->srWindow.Left, top});
}

CursorState WindowsConsole::cursor() {
  CursorState state;
  const std::optional<CONSOLE_SCREEN_BUFFER_INFO> info = screen();
  if (!info) return state;
  const int row = info->dwCursorPosition.Y - info->srWindow.Top;
  const int column = info->dwCursorPosition.X - info->srWindow.Left;
  state.row = static_cast<uint8_t>(std::clamp(row, 0, 254));
  state.column = static_cast<uint8_t>(std::clamp(column, 0, 254));
  CONSOLE_CURSOR_INFO cursor_info{};
  if (::GetConsoleCursorInfo(output_, &cursor_info)) {
    asked_cursor_ = cursor_info;
    asked_shape_ = cursor_shape_for(cursor_info);
    state.shape = asked_shape_;
  }
  return state;
}

void WindowsConsole::set_cursor_position(uint8_t row, uint8_t column) {
  const std::optional<CONSOLE_SCREEN_BUFFER_INFO> info = screen();
  if (!info) return;
  ::SetConsoleCursorPosition(output_, COORD{static_cast<SHORT>(info->srWindow.Left + column),
                                            static_cast<SHORT>(info->srWindow.Top + row)});
}

void WindowsConsole::set_cursor_shape(uint16_t shape) {
  CONSOLE_CURSOR_INFO current{};
  if (!::GetConsoleCursorInfo(output_, &current)) return;
  if (asked_cursor_ && shape == asked_shape_) {
    ::SetConsoleCursorInfo(output_, &*asked_cursor_);
    return;
  }
  const CONSOLE_CURSOR_INFO wanted = cursor_info_for(shape, current);
  ::SetConsoleCursorInfo(output_, &wanted);
}

void WindowsConsole::write_cell(uint8_t row, uint8_t column, uint8_t character, uint8_t attribute) {
  const std::optional<CONSOLE_SCREEN_BUFFER_INFO> info = screen();
  if (!info) return;
  const COORD at{static_cast<SHORT>(info->srWindow.Left + column),
                 static_cast<SHORT>(info->srWindow.Top + row)};
  const char text = static_cast<char>(character);
  const WORD cell_attribute = attribute;
  DWORD done = 0;
  ::WriteConsoleOutputCharacterA(output_, &text, 1, at, &done);
  ::WriteConsoleOutputAttribute(output_, &cell_attribute, 1, at, &done);
}

void WindowsConsole::scroll_up(uint8_t top, uint8_t bottom, uint8_t attribute) {
  const std::optional<CONSOLE_SCREEN_BUFFER_INFO> info = screen();
  if (!info || bottom < top) return;
  const SHORT window_top = info->srWindow.Top;
  const SHORT right = static_cast<SHORT>(info->dwSize.X - 1);
  // The rows below `top` move up one; the row freed at `bottom` is blank.
  const SMALL_RECT moved{0, static_cast<SHORT>(window_top + top + 1), right,
                         static_cast<SHORT>(window_top + bottom)};
  const SMALL_RECT clip{0, static_cast<SHORT>(window_top + top), right,
                        static_cast<SHORT>(window_top + bottom)};
  CHAR_INFO blank{};
  blank.Char.AsciiChar = ' ';
  blank.Attributes = attribute;
  if (bottom > top) {
    ::ScrollConsoleScreenBufferA(output_, &moved, &clip,
                                 COORD{0, static_cast<SHORT>(window_top + top)}, &blank);
  }
  DWORD done = 0;
  const COORD last_row{0, static_cast<SHORT>(window_top + bottom)};
  ::FillConsoleOutputCharacterA(output_, ' ', static_cast<DWORD>(info->dwSize.X), last_row, &done);
  ::FillConsoleOutputAttribute(output_, attribute, static_cast<DWORD>(info->dwSize.X), last_row,
                               &done);
}

uint8_t WindowsConsole::flush_and_read_key() {
  DWORD mode = 0;
  if (!::GetConsoleMode(input_, &mode)) {
    uint8_t key = 0;
    DWORD got = 0;
    if (!::ReadFile(input_, &key, 1, &got, nullptr) || got != 1) return 0;
    return key;
  }
  ::FlushConsoleInputBuffer(input_);
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!::ReadConsoleInputA(input_, &record, 1, &got)) return 0;
    if (got != 1 || record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (!key.bKeyDown || is_modifier(key.wVirtualKeyCode)) continue;
    return static_cast<uint8_t>(key.uChar.AsciiChar);
  }
}

}  // namespace tandifex
