#include "frame/messages.h"

namespace tandifex {

// constinit: the table is in the image as it stands, not built by a constructor
// at every start.
constinit const MessageEntry MESSAGE_TEXTS[] = {
    {0x1005, "Illegal function call"},
    {0x1007, "Out of memory"},
    {0x100E, "Out of string space"},
    {0x1018, "Device timeout"},
    {0x1019, "Device fault"},
    {0x101B, "Out of paper"},
    {0x1034, "Bad file name or number"},
    {0x1035, "File not found"},
    {0x1036, "Bad file mode"},
    {0x1037, "File already open"},
    {0x1039, "Device I/O error"},
    {0x103D, "Disk full"},
    {0x103E, "Input past end of file"},
    {0x1040, "Bad file name"},
    {0x1043, "Too many files"},
    {0x1044, "Device unavailable"},
    {0x1045, "Communication-buffer overflow"},
    {0x1046, "Permission denied"},
    {0x1047, "Disk not ready"},
    {0x1048, "Disk-media error"},
    {0x104B, "Path/File access error"},
    {0x104C, "Path not found"},
    {0x10FF, "Unprintable error"},
    {0x8007, "Hit any key to return to system"},
    {0x8008, " in "},
    {0x8009, " of "},
    {0x800A, "line "},
    {0x800B, "module "},
    {0x800C, " at address "},
    {0x9000, "String space corrupt"},
    {0x9007, "Out of stack space"},
    {0x9800, "Requires DOS 2.10 or later"},
    {0x9802, "Out of memory"},
    {0x9803, "DOS memory-arena error"},
    {0x9804, "Far heap corrupt"},
    {0xFFFF, ""},
};

std::string_view message_text(uint16_t number) {
  if (number < 0x100) number = static_cast<uint16_t>(number + RUN_TIME_ERROR_BASE);
  const MessageEntry* unprintable = nullptr;
  for (const MessageEntry* entry = MESSAGE_TEXTS; entry->number != 0xFFFF; ++entry) {
    if (entry->number == number) return entry->text;
    if (entry->number == RUN_TIME_ERROR_BASE + error::UNPRINTABLE_ERROR) unprintable = entry;
  }
  return unprintable->text;
}

}  // namespace tandifex
