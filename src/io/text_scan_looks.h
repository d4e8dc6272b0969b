// The looks under the line cursor of text_scan.cc: each maps a word of
// bytes at a time, one bit for each byte of 1Ah or below, the bytes the
// DOS text rules have a decision to make at. A look says how many bytes a
// word maps (WIDTH) and in what type its bits come (Word); everything
// above the look is written once, over any of them.
//
//   LookSse2   64 bytes a word, sixteen a compare: every x86-64 processor.
//   LookAvx2   64 bytes a word, thirty-two a compare: chosen at start-up
//              where the processor has AVX2.
//   LookBytes  32 bytes a word, a byte a compare, in 32-bit words: where
//              there is no SSE2 and no 64-bit register (the DOS build).
//
// Only text_scan.cc includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// The wider look needs the x86 intrinsics and GCC's per-function targets;
// with SSE2 there, both are.
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#define TANDIFEX_HAVE_AVX2 1
#endif

#include "io/dos_text.h"

// Internal to the one file that includes it: the compiler then inlines and
// allocates exactly as for code of that file.
namespace tandifex {
namespace {

// The index of the lowest set bit of a word that has one, as a full
// register, since it is added to addresses. (TZCNT runs as BSF where the
// processor lacks it, with the same answer for a word with a bit set.)
template <typename Word>
[[gnu::always_inline]] inline std::size_t lowest_set_bit(Word bits) {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (sizeof(Word) == 8) {
    uint64_t index;
    asm("tzcnt %1, %0" : "=r"(index) : "rm"(bits) : "cc");
    return index;
  }
#endif
  if constexpr (sizeof(Word) == 8) {
    return static_cast<unsigned>(__builtin_ctzll(bits));
  } else {
    return static_cast<unsigned>(__builtin_ctz(bits));
  }
}

#ifdef __SSE2__
class LookSse2 {
 public:
  using Word = uint64_t;
  static constexpr std::size_t WIDTH = 64;

  // The compare's constant is made once a scan and kept in a register.
  [[gnu::always_inline]] LookSse2() : highest_(_mm_set1_epi8(static_cast<char>(END_OF_DATA_MARK))) {
    asm("" : "+x"(highest_));
  }

  [[gnu::always_inline]] Word low(const std::byte* from) const {
    Word bits = 0;
    for (unsigned i = 0; i < 4; ++i) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, highest_), block);
      bits |= Word{static_cast<uint16_t>(_mm_movemask_epi8(low))} << (16 * i);
    }
    return bits;
  }

 private:
  __m128i highest_;
};
#endif

#ifdef TANDIFEX_HAVE_AVX2
class LookAvx2 {
 public:
  using Word = uint64_t;
  static constexpr std::size_t WIDTH = 64;

  [[gnu::target("avx2")]] LookAvx2()
      : highest_(_mm256_set1_epi8(static_cast<char>(END_OF_DATA_MARK))) {
    asm("" : "+x"(highest_));
  }

  [[gnu::target("avx2")]] Word low(const std::byte* from) const {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    return half(first) | Word{half(second)} << 32;
  }

 private:
  [[gnu::target("avx2")]] Word half(__m256i bytes) const {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(bytes, highest_), bytes)));
  }

  __m256i highest_;
};
#endif

class LookBytes {
 public:
  using Word = uint32_t;
  static constexpr std::size_t WIDTH = 32;

  [[gnu::always_inline]] Word low(const std::byte* from) const {
    Word bits = 0;
    for (unsigned i = 0; i < WIDTH; ++i) {
      bits |= Word{static_cast<uint8_t>(from[i]) <= END_OF_DATA_MARK} << i;
    }
    return bits;
  }
};

}  // namespace
}  // namespace tandifex
