// Runs a contract case (contract_cases.h) on one machine: the machine sets
// the case up on its own files, then the runner makes the case's calls on
// its platform and compares each answer with the case's. Like the table it
// needs no test framework, no exceptions and no C library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "support/contract_cases.h"

namespace tandifex::contract {

// What a machine gives the runner besides its platform. Paths are set-up
// paths (inside x, lower case, "/").
class Machine {
 public:
  virtual ~Machine() = default;
  virtual Platform& platform() = 0;
  // Written in front of a case's DOS name: the drive and the directories
  // down to x, with the separator after x ("C:\\T\\X\\").
  virtual const char* dos_prefix() = 0;
  // A drive letter the machine has no drive for.
  virtual char missing_drive() = 0;
  // Each false when the machine could not do it.
  virtual bool put_file(const char* path, const char* bytes) = 0;
  virtual bool make_directory(const char* path) = 0;
  virtual bool hold_elsewhere(const char* path, bool writing) = 0;
  virtual bool standard_input_from(const char* path) = 0;
  // Whether the file at `path` holds exactly `bytes`; with `bytes` null,
  // whether there is no such file.
  virtual bool file_holds(const char* path, const char* bytes) = 0;
};

// The first step that did not answer as the case says: its number (-1 for
// the set-up) and what went wrong.
struct Outcome {
  bool passed = true;
  int step = -1;
  char what[160] = {};
};

Outcome run_case(const Case& c, Machine& machine);

}  // namespace tandifex::contract
