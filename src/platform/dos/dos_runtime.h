// What the DOS build's run-time pieces share: the heap in the data segment
// and the end of a run that cannot go on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tandifex::dos {

// Memory from the heap between the data and the stack, or nullptr. With
// `keep_reserve` the heap keeps room back for operator new (see runtime.cc).
void* heap_allocate(std::size_t bytes, bool keep_reserve);
void heap_release(void* memory);
// The bytes between the stack pointer and the bottom of the stack's
// reserve, where the heap ends; 0 once the stack has come below it.
std::size_t stack_room();

// Ends the run as an internal failure: status 255, with the vectors and the
// break checking put back as far as the host had taken them over.
[[noreturn]] void end_as_internal_failure();

}  // namespace tandifex::dos
