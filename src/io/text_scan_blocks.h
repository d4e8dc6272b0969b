// The block looks under the scanners of text_scan.cc: the bytes of 1Ah and
// below found sixteen or thirty-two at a time, or mapped 64 at a time, one
// bit for each. Only text_scan.cc includes this; everything here is
// inlined into the scanners, each build with its own.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// The wider scan needs the x86 intrinsics and GCC's per-function targets;
// with SSE2 there, both are.
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#define TANDIFEX_HAVE_AVX2 1
#endif

#include "io/dos_text.h"

// Internal to the one file that includes it, as the scanners built on it
// are: the compiler then inlines and allocates exactly as for code of that
// file.
namespace tandifex {
namespace {

// The index of the lowest set bit of a word that has one. Where the
// processor has no 64-bit registers it is taken from the halves, so that
// the DOS build, which links no compiler run-time library, calls nothing.
// The index is a full register, as it is added to addresses: the
// compiler's count is an int, which it widens again at every bit taken.
// (TZCNT runs as BSF where the processor lacks it, with the same answer
// for a word that has a bit set.)
[[gnu::always_inline]] inline std::size_t lowest_set_bit(uint64_t bits) {
  if constexpr (sizeof(void*) >= 8) {
#if defined(__x86_64__) && defined(__GNUC__)
    uint64_t index;
    asm("tzcnt %1, %0" : "=r"(index) : "rm"(bits) : "cc");
    return index;
#else
    return static_cast<std::size_t>(__builtin_ctzll(bits));
#endif
  } else {
    const auto low = static_cast<uint32_t>(bits);
    if (low != 0) return static_cast<std::size_t>(__builtin_ctz(low));
    return 32 + static_cast<std::size_t>(__builtin_ctz(static_cast<uint32_t>(bits >> 32)));
  }
}

// Where there is no SSE2 and no 64-bit register (the DOS build, 386 code
// for 16-bit segments), the scans look at four bytes a word and take each
// line by its scan: a map of 64 bits, one byte at a time, costs there more
// than the waits it saves.
#if !defined(__SSE2__) && __SIZEOF_POINTER__ <= 4
#define TANDIFEX_WORD_LOOK 1
#endif

// Whether a byte ends a run of ordinary bytes: CR, LF or NUL, and Ctrl-Z
// where it ends the data.
[[gnu::always_inline]] inline bool stops_run(uint8_t byte, bool ctrl_z_stops) {
  return byte == CR || byte == LF || byte == NUL || (byte == END_OF_DATA_MARK && ctrl_z_stops);
}

// The first byte from `from` on, before `end`, that is 1Ah or below: the
// bytes that may stop a run, with a few other control bytes among them,
// which the caller passes over after a look. Text has about one such byte
// per line, its CR (the LF after it is taken with it), so the scan takes
// sixteen bytes at a time where the processor can.
// `start` is where the span began: with sixteen bytes or more in it, the
// last few are taken in one look at the last sixteen, those before `from`
// left out, rather than one at a time.
[[gnu::always_inline]] inline const std::byte* find_low_byte_sse2_within(const std::byte* start,
                                                                         const std::byte* from,
                                                                         const std::byte* end) {
#ifdef __SSE2__
  const __m128i highest = _mm_set1_epi8(static_cast<char>(END_OF_DATA_MARK));
  for (; end - from >= 16; from += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, highest), block);
    const int found = _mm_movemask_epi8(low);
    if (found != 0) return from + __builtin_ctz(static_cast<unsigned>(found));
  }
  if (from != end && end - start >= 16) {
    const std::byte* const last = end - 16;
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, highest), block);
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(low)) >> (from - last);
    return found != 0 ? from + __builtin_ctz(found) : end;
  }
#else
  (void)start;
#endif
  while (from<end&& static_cast<uint8_t>(*from)> END_OF_DATA_MARK) ++from;
  return from;
}

[[gnu::always_inline]] inline const std::byte* find_low_byte_sse2(const std::byte* from,
                                                                  const std::byte* end) {
  return find_low_byte_sse2_within(from, from, end);
}

#ifdef TANDIFEX_WORD_LOOK
// The same, four bytes a word, for the word look.
[[gnu::always_inline]] inline uint32_t word_at(const std::byte* at) {
  uint32_t word;
  __builtin_memcpy(&word, at, 4);  // one load, where the build has no builtins
  return word;
}

// A word has a byte below 1Bh exactly when (w - 1B1B1B1Bh) & ~w & 80808080h
// is not 0, and the lowest byte so marked is the first of them (a borrow
// only marks bytes above the first).
[[gnu::always_inline]] inline uint32_t low_bytes_marked(const std::byte* at) {
  constexpr uint32_t ONES = 0x01010101U;
  const uint32_t word = word_at(at);
  return (word - ONES * (END_OF_DATA_MARK + 1U)) & ~word & (ONES * 0x80U);
}

// A word in which some byte may be below 1Bh: that byte sets the top bit
// of its lane in w - 1B1B1B1Bh, and so does one of 80h or above (and a
// borrow may set more), so a word found is looked at again, exactly. Text
// has few such bytes, a line about one.
[[gnu::always_inline]] inline bool may_have_low_byte(const std::byte* at) {
  return ((word_at(at) - 0x01010101U * (END_OF_DATA_MARK + 1U)) & 0x80808080U) != 0;
}

// Sixteen bytes a round, against a bound made once: the loop's own count
// and compare are then a fifth of its instructions.
[[gnu::always_inline]] inline const std::byte* find_low_byte_words(const std::byte* from,
                                                                   const std::byte* end) {
  if (end - from >= 16) {
    const std::byte* const last = end - 16;
    do {
      if (may_have_low_byte(from)) [[unlikely]] {
      } else if (may_have_low_byte(from + 4)) [[unlikely]] {
        from += 4;
      } else if (may_have_low_byte(from + 8)) [[unlikely]] {
        from += 8;
      } else if (may_have_low_byte(from + 12)) [[unlikely]] {
        from += 12;
      } else {
        from += 16;
        continue;
      }
      if (const uint32_t found = low_bytes_marked(from); found != 0) {
        return from + (__builtin_ctz(found) >> 3);
      }
      from += 4;  // a byte of 80h or above
    } while (from <= last);
  }
  for (; end - from >= 4; from += 4) {
    if (const uint32_t found = low_bytes_marked(from); found != 0) {
      return from + (__builtin_ctz(found) >> 3);
    }
  }
  while (from<end&& static_cast<uint8_t>(*from)> END_OF_DATA_MARK) ++from;
  return from;
}
#endif

#ifdef TANDIFEX_HAVE_AVX2
// The same, thirty-two bytes at a time: a line of text of about forty bytes
// then takes two looks rather than three, and a run with no low byte in it
// sixty-four a look. Built for processors that have
// AVX2 and chosen at run time (see the scanners of text_scan.cc). It is not forced
// inline, as the SSE2 scan is: the templates that call it are not built for
// AVX2 themselves, so the compiler refuses. The AVX2 scanners are flattened
// instead, which inlines it, templates and all, into code built for AVX2.
[[gnu::target("avx2")]] inline const std::byte* find_low_byte_avx2(const std::byte* from,
                                                                   const std::byte* end) {
  const std::byte* const start = from;
  const __m256i highest = _mm256_set1_epi8(static_cast<char>(END_OF_DATA_MARK));
  // Sixty-four bytes a look while none is low, as in a long line: the
  // lower of each pair of bytes is low when either is.
  for (; end - from >= 64; from += 64) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    const __m256i lower = _mm256_min_epu8(first, second);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(lower, highest), lower)) != 0) {
      break;
    }
  }
  for (; end - from >= 32; from += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(block, highest), block);
    const int found = _mm256_movemask_epi8(low);
    if (found != 0) return from + __builtin_ctz(static_cast<unsigned>(found));
  }
  // The last few bytes of the buffer, a line's end among them as often as
  // not, are taken as the narrower scan takes them.
  return find_low_byte_sse2_within(start, from, end);
}
#endif

// The bits of a 64-byte word that the mapped scans take: one for each
// byte of 1Ah or below and, for the pass over marked lines, one for each
// CR. A run of lines that end with CR LF has no low byte but its CRs and
// the bytes right after them, which a pass can see a word at a time.
struct WordBits {
  uint64_t low;
  uint64_t cr;
};

// The looks at a word, for one build. A look is made once per scan, with
// the compares' constants in registers: the compiler would otherwise make
// them anew at each word, as many instructions as the compares themselves.
// The empty asm makes each constant a value the compiler cannot make again
// and must keep. A look with `Crs` also maps the CRs, for the pass over
// marked lines; the copy of whole lines has no use for them, nor for
// their constant.
template <bool Crs>
class WordLookSse2 {
 public:
  [[gnu::always_inline]] WordLookSse2() {
#ifdef __SSE2__
    highest_ = _mm_set1_epi8(static_cast<char>(END_OF_DATA_MARK));
    asm("" : "+x"(highest_));
    if constexpr (Crs) {
      cr_ = _mm_set1_epi8(static_cast<char>(CR));
      asm("" : "+x"(cr_));
    }
#endif
  }

  // One bit for each of the 64 bytes from `from` that is 1Ah or below.
  [[gnu::always_inline]] uint64_t low(const std::byte* from) const {
    uint64_t bits = 0;
#ifdef __SSE2__
    for (unsigned i = 0; i < 4; ++i) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, highest_), block);
      bits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(low))} << (16 * i);
    }
#else
    for (unsigned i = 0; i < 64; ++i) {
      if (static_cast<uint8_t>(from[i]) <= END_OF_DATA_MARK) bits |= uint64_t{1} << i;
    }
#endif
    return bits;
  }

  [[gnu::always_inline]] WordBits low_and_cr(const std::byte* from) const requires Crs {
    WordBits bits{0, 0};
#ifdef __SSE2__
    for (unsigned i = 0; i < 4; ++i) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, highest_), block);
      bits.low |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(low))} << (16 * i);
      bits.cr |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr_)))}
                 << (16 * i);
    }
#else
    for (unsigned i = 0; i < 64; ++i) {
      const auto byte = static_cast<uint8_t>(from[i]);
      if (byte <= END_OF_DATA_MARK) bits.low |= uint64_t{1} << i;
      if (byte == CR) bits.cr |= uint64_t{1} << i;
    }
#endif
    return bits;
  }

 private:
#ifdef __SSE2__
  __m128i highest_;
  __m128i cr_;
#endif
};

#ifdef TANDIFEX_HAVE_AVX2
template <bool Crs>
class WordLookAvx2 {
 public:
  [[gnu::target("avx2")]] WordLookAvx2()
      : highest_(_mm256_set1_epi8(static_cast<char>(END_OF_DATA_MARK))) {
    asm("" : "+x"(highest_));
    if constexpr (Crs) {
      cr_ = _mm256_set1_epi8(static_cast<char>(CR));
      asm("" : "+x"(cr_));
    }
  }

  [[gnu::target("avx2")]] uint64_t low(const std::byte* from) const {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    return low_half(first) | uint64_t{low_half(second)} << 32;
  }

  [[gnu::target("avx2")]] WordBits low_and_cr(const std::byte* from) const requires Crs {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    return {low_half(first) | uint64_t{low_half(second)} << 32,
            cr_half(first) | uint64_t{cr_half(second)} << 32};
  }

 private:
  [[gnu::target("avx2")]] uint64_t low_half(__m256i half) const {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(half, highest_), half)));
  }
  [[gnu::target("avx2")]] uint64_t cr_half(__m256i half) const {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(half, cr_)));
  }

  __m256i highest_;
  __m256i cr_;
};
#endif

}  // namespace
}  // namespace tandifex
