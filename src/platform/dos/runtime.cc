// The run-time pieces that the compiled C++ calls on its own: the memory
// and string functions, the heap behind operator new, the guards of static
// locals, the registration of static destructors, and the standard
// library's helpers that would throw. The DOS build links no C library and
// no libgcc, so these are all it has.
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/dos/dos_runtime.h"

extern "C" {

// The string moves use the processor's own: DS = ES throughout, and a
// count never passes 64 KiB. (A loop here could be turned back into a call
// of the very function by the compiler.)
void* memcpy(void* to, const void* from, std::size_t count) {
  void* t = to;
  asm volatile("rep movsb" : "+D"(t), "+S"(from), "+c"(count) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, std::size_t count) {
  if (to <= from || static_cast<const char*>(from) + count <= static_cast<char*>(to)) {
    return memcpy(to, from, count);
  }
  // Overlapping from above: backwards, from the last byte.
  void* t = static_cast<char*>(to) + count - 1;
  const void* f = static_cast<const char*>(from) + count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(t), "+S"(f), "+c"(count) : : "memory");
  return to;
}

void* memset(void* to, int value, std::size_t count) {
  void* t = to;
  asm volatile("rep stosb" : "+D"(t), "+c"(count) : "a"(value) : "memory");
  return to;
}

int memcmp(const void* left, const void* right, std::size_t count) {
  const auto* l = static_cast<const unsigned char*>(left);
  const auto* r = static_cast<const unsigned char*>(right);
  for (; count != 0; --count, ++l, ++r) {
    if (*l != *r) return *l < *r ? -1 : 1;
  }
  return 0;
}

// Whether a word of four bytes has a zero byte.
static bool has_zero_byte(uint32_t word) {
  return ((word - 0x01010101U) & ~word & 0x80808080U) != 0;
}

static uint32_t word_at(const unsigned char* at) {
  uint32_t word;
  __builtin_memcpy(&word, at, 4);
  return word;
}

// memchr and strlen look at four bytes a word (not with REPNE SCASB, which
// a 386 runs at 8 clocks a byte), then at the bytes of the word that has it.
void* memchr(const void* in, int value, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(in);
  const auto byte = static_cast<unsigned char>(value);
  const uint32_t spread = 0x01010101U * byte;
  for (; count >= 4 && !has_zero_byte(word_at(p) ^ spread); count -= 4) p += 4;
  for (; count != 0; --count, ++p) {
    if (*p == byte) return const_cast<unsigned char*>(p);
  }
  return nullptr;
}

// The words read are aligned: none reaches past the four bytes that hold
// the string's NUL, and so none past the end of its segment.
std::size_t strlen(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while ((reinterpret_cast<uintptr_t>(p) & 3) != 0) {
    if (*p == 0) return static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text));
    ++p;
  }
  while (!has_zero_byte(word_at(p))) p += 4;
  while (*p != 0) ++p;
  return static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text));
}

[[noreturn]] void abort() { tandifex::dos::end_as_internal_failure(); }

// Static destructors are never run: every end of the program goes through
// DOS function 4Ch, and DOS takes back all the memory. So nothing is kept.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }

// One thread of control: a guard is a flag in its first byte.
int __cxa_guard_acquire(uint64_t* guard) { return *reinterpret_cast<uint8_t*>(guard) == 0; }
void __cxa_guard_release(uint64_t* guard) { *reinterpret_cast<uint8_t*>(guard) = 1; }
void __cxa_guard_abort(uint64_t*) {}

[[noreturn]] void __cxa_pure_virtual() { tandifex::dos::end_as_internal_failure(); }

}  // extern "C"

// The heap. A failed allocation never answers null: the compiler may take
// operator new's result for valid. The channel layer's own memory comes
// from Platform::allocate, which answers null and so gives the run-time
// errors 7 and 14; the heap keeps a reserve back from it, so operator new,
// which only strings of at most a DOS path and the frame's few records ask,
// finds room whenever Platform::allocate did.
void* operator new(std::size_t bytes) {
  void* memory = tandifex::dos::heap_allocate(bytes, false);
  if (memory == nullptr) tandifex::dos::end_as_internal_failure();
  return memory;
}

void* operator new[](std::size_t bytes) { return operator new(bytes); }
void operator delete(void* memory) noexcept { tandifex::dos::heap_release(memory); }
void operator delete(void* memory, std::size_t) noexcept { tandifex::dos::heap_release(memory); }
void operator delete[](void* memory) noexcept { tandifex::dos::heap_release(memory); }
void operator delete[](void* memory, std::size_t) noexcept {
  tandifex::dos::heap_release(memory);
}

// What the standard library calls where it would throw. The tool never
// gives it cause; should it ever, the run ends as an internal failure.
namespace std {
[[noreturn]] void __throw_bad_alloc() { tandifex::dos::end_as_internal_failure(); }
[[noreturn]] void __throw_length_error(const char*) { tandifex::dos::end_as_internal_failure(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) {
  tandifex::dos::end_as_internal_failure();
}
[[noreturn]] void __throw_bad_function_call() { tandifex::dos::end_as_internal_failure(); }
}  // namespace std
