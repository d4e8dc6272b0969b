// The looks under the line cursor of text_scan.cc: each maps a word of
// bytes at a time, one bit for each byte of 1Ah or below, the bytes the
// DOS text rules have a decision to make at. A look says how many bytes a
// word maps (WIDTH), in what type its bits come (Word), and how many words
// the cursor maps before it takes their bits (BATCH); everything above the
// look is written once, over any of them.
//
// The vector looks map a batch of eight words, a 512-byte buffer's worth:
// their maps are then made ahead of the walk over the lines, whose every
// step past a word is a branch on a line's length. The word look maps one
// at a time, as its `skip` passes over the words that need no map.
//
//   LookSse2   64 bytes a word, sixteen a compare: every x86-64 processor.
//   LookAvx2   64 bytes a word, thirty-two a compare: chosen at start-up
//              where the processor has AVX2.
//   LookWords  four bytes a word, by the borrow of one subtraction, and
//              sixteen at a time over bytes none of which is low: where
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
  static constexpr unsigned BYTE_BITS = 1;
  static constexpr std::size_t BATCH = 8;
  [[gnu::always_inline]] static const std::byte* skip(const std::byte* from, const std::byte*) {
    return from;
  }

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
  static constexpr unsigned BYTE_BITS = 1;
  static constexpr std::size_t BATCH = 8;
  [[gnu::target("avx2")]] static const std::byte* skip(const std::byte* from, const std::byte*) {
    return from;
  }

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

// A look's bits name bytes one bit each (BYTE_BITS 1), or, for LookWords,
// by the top bit of each byte's eight. `skip` passes over words that hold
// no low byte, where a look can tell that faster than it maps them.
class LookWords {
 public:
  using Word = uint32_t;
  static constexpr std::size_t WIDTH = 4;
  static constexpr unsigned BYTE_BITS = 8;
  static constexpr std::size_t BATCH = 1;

  // The top bit of each byte below 1Bh. A borrow marks a byte above the
  // first low one too where it is exactly 1Bh, which the cursor then
  // passes over as it passes a tab; the first mark is always a low byte.
  [[gnu::always_inline]] static Word low(const std::byte* from) {
    const Word word = load(from);
    return (word - ONES * (END_OF_DATA_MARK + 1U)) & ~word & (ONES * 0x80U);
  }

  // The first word from `from` on that may hold a low byte, sixteen bytes
  // a look while none can: a byte below 1Bh sets the top bit of its lane
  // in the subtraction, as does a byte of 80h to 9Ah, so a word found may
  // hold none, and the cursor maps it exactly. Stops where fewer than
  // sixteen bytes are left before `last`.
  [[gnu::always_inline]] static const std::byte* skip(const std::byte* from,
                                                      const std::byte* last) {
    while (last - from >= 16) {
      if (may_be_low(from)) return from;
      if (may_be_low(from + 4)) return from + 4;
      if (may_be_low(from + 8)) return from + 8;
      if (may_be_low(from + 12)) return from + 12;
      from += 16;
    }
    return from;
  }

 private:
  static constexpr Word ONES = 0x01010101U;
  // One load, where the build has no library to call for a copy.
  [[gnu::always_inline]] static Word load(const std::byte* at) {
    Word word;
    __builtin_memcpy(&word, at, sizeof word);
    return word;
  }
  [[gnu::always_inline]] static bool may_be_low(const std::byte* at) {
    return ((load(at) - ONES * (END_OF_DATA_MARK + 1U)) & (ONES * 0x80U)) != 0;
  }
};

}  // namespace
}  // namespace tandifex
