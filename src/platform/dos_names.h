// DOS's view of host file names: the 8.3 form a host directory entry answers
// to, and the device names that DOS opens whatever directory they stand in.
// Shared by the host platform and anything else that maps DOS names onto the
// host file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandifex {

// The devices DOS keeps under reserved file names.
enum class DosDevice : uint8_t { Con, Nul, Aux, Prn, Com1, Com2, Com3, Com4, Lpt1, Lpt2, Lpt3 };

// The 8.3 form of a host directory entry: what a typed name becomes when it
// is resolved, so that a resolved component can find the host entry it was
// typed as. a to z are upper-cased, other bytes kept; at most 8 characters
// before the dot (a ninth with no dot yet gets a dot put in before it and
// starts the extension) and 3 after it, further ones dropped.
//
// Answers nullopt when resolution would refuse the name: it starts with ".",
// holds a second dot (typed or put in), a byte below 20h, a separator, or one
// of " + , : ; < = > [ ] |.
std::optional<std::string> short_name_form(std::string_view host_name);

// True when the base name of `component` (the part before its first dot, any
// extension allowed) is one of DOS's device names, a to z in either case.
// Stores which one in *device when `device` is not null.
bool is_dos_device_name(std::string_view component, DosDevice* device = nullptr);

}  // namespace tandifex
