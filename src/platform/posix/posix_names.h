// From a resolved DOS name to the host path it stands for. The host has one
// drive, C:, whose root is the host's root directory. A name is mapped one
// component at a time:
//
// - As far as its leading directories are those of the working directory's
//   DOS form (each one the real directory upper-cased, or its 8.3 form), they
//   are the real
//   directories of the working directory: no directory is listed there, so a
//   sibling that differs only in case is never taken for one of them, and an
//   unreadable directory above the working directory does not matter.
// - Past that, an entry whose name equals the component when a to z are read
//   as A to Z matches; otherwise, for a directory on the way or a file to be
//   read, an entry whose 8.3 form (short_name_form) is the component. Of
//   several candidates the first in byte order of their names wins.
// - A file to be written or created is matched by its whole name only, so
//   the tool's output never lands on an editor's "stripped.cfg~" or on a
//   "strippedcfg"; a new file takes the component in lower case.
// - A component that ends in a dot has no extension: "X." is X.
// - DOS's device names stand in any directory that exists: their directories
//   are checked first, as DOS checks a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_names.h"

namespace tandifex {

// How the last component of a name is going to be used.
enum class NameUse : uint8_t {
  Read,    // opened for reading: its 8.3 form may find it
  Write,   // opened for writing: its whole name only
  Create,  // created or cut: its whole name only, else made in lower case
};

struct HostName {
  // The host path; for a name that ends in a separator, its directory.
  std::string path;
  // The last component is a DOS device name (in a directory that exists).
  std::optional<DosDevice> device;
  // 0, or the errno that says why the name maps to nothing: ENOENT (no
  // match), ENOTDIR (a directory on the way is a file), ENOMEM, and what
  // listing a directory may fail with.
  int error = 0;
  // Where the error struck: the last component (a missing file) or a
  // directory on the way (a missing path).
  bool at_last_component = true;
};

// Maps `dos_name`, a resolved name ("C:\\DIR\\FILE.EXT", or a name without
// drive and with or without a leading separator), for `use`, with
// `working_directory` the host's working directory as getcwd gives it.
// A drive other than C: names no drive here: answers ENOENT on the path.
HostName map_dos_name(std::string_view dos_name, NameUse use, std::string_view working_directory);

// The host device that a DOS device name other than CON and NUL opens:
// AUX and COM1 the path in $TANDIFEX_COM1 (default /dev/ttyS0), COM2 the one
// in $TANDIFEX_COM2 (default /dev/ttyS1), COM3 and COM4 /dev/ttyS2 and
// /dev/ttyS3, PRN and LPT1 to LPT3 /dev/lp0 to /dev/lp2. (CON answers the
// terminal, /dev/tty, and NUL /dev/null, though opening CON takes standard
// input or output instead.)
std::string host_device_path(DosDevice device);

}  // namespace tandifex
