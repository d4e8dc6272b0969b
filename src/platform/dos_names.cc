#include "platform/dos_names.h"

#include <cstddef>

#include "platform/ascii.h"

namespace tandifex {
namespace {

// Characters that resolution refuses in a name. The backslash is added
// because resolution splits a component there: a host name holding one can
// never equal a resolved component.
constexpr std::string_view REFUSED_CHARS = "\"+,:;<=>[]|\\/";

constexpr std::size_t NAME_LENGTH = 8;
constexpr std::size_t EXTENSION_LENGTH = 3;

struct DeviceName {
  std::string_view name;
  DosDevice device;
};

constexpr DeviceName DEVICE_NAMES[] = {
    {"CON", DosDevice::Con},   {"NUL", DosDevice::Nul},   {"AUX", DosDevice::Aux},
    {"PRN", DosDevice::Prn},   {"COM1", DosDevice::Com1}, {"COM2", DosDevice::Com2},
    {"COM3", DosDevice::Com3}, {"COM4", DosDevice::Com4}, {"LPT1", DosDevice::Lpt1},
    {"LPT2", DosDevice::Lpt2}, {"LPT3", DosDevice::Lpt3},
};

}  // namespace

std::optional<std::string> short_name_form(std::string_view host_name) {
  if (host_name.empty() || host_name.front() == '.') return std::nullopt;
  std::string form;
  bool in_extension = false;
  std::size_t name_length = 0;
  std::size_t extension_length = 0;
  for (char c : host_name) {
    if (static_cast<unsigned char>(c) < 0x20 || REFUSED_CHARS.find(c) != std::string_view::npos) {
      return std::nullopt;
    }
    if (c == '.') {
      if (in_extension) return std::nullopt;
      in_extension = true;
      form += '.';
      continue;
    }
    if (!in_extension) {
      if (name_length < NAME_LENGTH) {
        form += ascii_upper(c);
        ++name_length;
        continue;
      }
      // A ninth character of the name: the dot goes in before it.
      in_extension = true;
      form += '.';
    }
    if (extension_length < EXTENSION_LENGTH) {
      form += ascii_upper(c);
      ++extension_length;
    }
  }
  return form;
}

bool is_dos_device_name(std::string_view component, DosDevice* device) {
  std::string_view base = component.substr(0, component.find('.'));
  for (const DeviceName& entry : DEVICE_NAMES) {
    if (base.size() != entry.name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < base.size() && same; ++i) same = ascii_upper(base[i]) == entry.name[i];
    if (same) {
      if (device != nullptr) *device = entry.device;
      return true;
    }
  }
  return false;
}

}  // namespace tandifex
