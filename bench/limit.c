/* The practical limit for tandifex's job: the fastest plain C program we can
 * write with the same line and skip rules, and none of the DOS machinery
 * (512-byte channel buffers, handles, the line kept in memory, the error
 * trap). It reads and writes 128 KiB at a time and copies each kept byte
 * once, from the read buffer into the write buffer.
 *
 *   limit FILE   strips FILE to ./stripped.cfg; the data ends at the first 1Ah
 *   limit CON    strips standard input, where 1Ah is an ordinary byte
 *
 * The rules, as tandifex applies them to a disk file:
 * - A CR ends a line unless the byte just before it (in the same line) is an
 *   LF; an LF directly after the ending CR belongs to the line end.
 * - NUL bytes are dropped wherever they stand; a NUL right after an LF makes
 *   a following CR end the line again.
 * - A line whose first byte (NULs dropped) is '#', or that has fewer than 3
 *   bytes, is left out; every other line is written with CR LF after it.
 * - A line that reaches 32,767 bytes ends the run with status 5, after the
 *   lines before it are written.
 * Exit status 0 otherwise; 1 with a message when the host fails it.
 *
 * How it goes fast: each block read is mapped 64 bytes at a time, one bit
 * for every byte of 1Ah or below (SSE2, or AVX2 where the processor has it,
 * chosen at run time), and the lines are taken from the bits: a line of text
 * has two of them, its CR and its LF. A line that ends with CR and holds no
 * LF or NUL is judged from its first byte and its length alone. Kept lines
 * that end with CR LF are the input's bytes as they stand, so a run of them
 * is copied out in one piece. Any other line is taken a byte at a time by
 * the full rules.
 *
 * Used by bench/bench.py, which checks its output against tandifex's byte
 * for byte on every input before it times either.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HAVE_X86 1
#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
/* What glibc found at start-up, as tandifex asks it: GCC's own check runs
 * CPUID again, which costs a virtual machine about 0.08 ms a run. */
#include <sys/platform/x86.h>
#define HAVE_GLIBC_FEATURES 1
#endif
#endif

#define BLOCK (128 * 1024)
#define LINE_LIMIT 32767
#define CR 0x0D
#define LF 0x0A
#define CTRL_Z 0x1A
#define WORD 64

/* A line not ended in one block is carried to the front of the next; the
 * 64 bytes past the data are set to FFh, so that a word that runs past the
 * data maps none of them. */
static unsigned char window[LINE_LIMIT + BLOCK + WORD] __attribute__((aligned(64)));
static unsigned char out_block[BLOCK];
static size_t out_fill;
static int out_fd = -1;
static int console;
static int data_ended; /* a 1Ah ended a disk file's data */

#include "byte_rules.h"

static void fail(const char* what) {
  perror(what);
  exit(1);
}

static void write_all(const unsigned char* from, size_t count) {
  while (count > 0) {
    ssize_t written = write(out_fd, from, count);
    if (written <= 0) fail("limit: writing stripped.cfg");
    from += written;
    count -= (size_t)written;
  }
}

/* Copies bytes into the write buffer, writing it out when it is full. */
static inline void put(const unsigned char* from, size_t count) {
  while (count > BLOCK - out_fill) {
    const size_t take = BLOCK - out_fill;
    memcpy(out_block + out_fill, from, take);
    write_all(out_block, BLOCK);
    out_fill = 0;
    from += take;
    count -= take;
  }
  memcpy(out_block + out_fill, from, count);
  out_fill += count;
}

static void finish(int status) {
  write_all(out_block, out_fill);
  if (close(out_fd) != 0) fail("limit: closing stripped.cfg");
  exit(status);
}

static void end_line(const unsigned char* text, size_t length) {
  if (length > 0 && text[0] == '#') return;
  if (length < 3) return;
  put(text, length);
  put((const unsigned char*)"\r\n", 2);
}

/* Takes bytes from w[at] on by the full rules until the line under way has
 * ended (with the LF after its CR, where that is in the block), or the block
 * or the data has. Answers where it stopped. */
static size_t take_bytes(const unsigned char* w, size_t at, size_t count) {
  while (at < count) {
    if (!console && w[at] == CTRL_Z) {
      data_ended = 1;
      return at;
    }
    if (pending_cr && !in_line) {
      pending_cr = 0;
      if (w[at] == LF) ++at;
      return at;
    }
    take_byte(w[at++]);
  }
  return at;
}

/* One bit for each of the 64 bytes from `from` that is 1Ah or below. */
typedef uint64_t (*low_bits_fn)(const unsigned char* from);

static inline uint64_t low_bits_plain(const unsigned char* from) {
  uint64_t bits = 0;
#if defined(HAVE_X86) && defined(__SSE2__)
  const __m128i highest = _mm_set1_epi8(CTRL_Z);
  for (int i = 0; i < 4; ++i) {
    const __m128i block = _mm_load_si128((const __m128i*)(from + 16 * i));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, highest), block);
    bits |= (uint64_t)(uint16_t)_mm_movemask_epi8(low) << (16 * i);
  }
#else
  for (int i = 0; i < WORD; ++i) bits |= (uint64_t)(from[i] <= CTRL_Z) << i;
#endif
  return bits;
}

#ifdef HAVE_X86
__attribute__((target("avx2"))) static inline uint64_t low_bits_avx2(const unsigned char* from) {
  const __m256i highest = _mm256_set1_epi8(CTRL_Z);
  const __m256i first = _mm256_load_si256((const __m256i*)from);
  const __m256i second = _mm256_load_si256((const __m256i*)(from + 32));
  const uint32_t low_first =
      (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(first, highest), first));
  const uint32_t low_second =
      (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(second, highest), second));
  return (uint64_t)low_first | (uint64_t)low_second << 32;
}
#endif

/* Judges the lines of w[0, count), which begins on a 64-byte boundary.
 * Answers where the last line begins when it has no end yet and is short
 * enough to be carried into the next block whole; `count` when nothing is
 * to be carried. */
static inline __attribute__((always_inline)) size_t take_block_with(
    low_bits_fn low_bits, unsigned char* w, size_t count, int last) {
  memset(w + count, 0xFF, WORD);
  size_t at = 0;
  if (in_line || pending_cr) at = take_bytes(w, 0, count);
  size_t start = at; /* where the line being judged begins */
  size_t run = at;   /* the kept bytes from here to `start` are not yet put */
  if (data_ended) {
    count = at;
    goto block_end;
  }
  size_t word = start & ~(size_t)(WORD - 1);
  uint64_t bits = word < count ? low_bits(w + word) & (~(uint64_t)0 << (start - word)) : 0;
  for (;;) {
    while (bits == 0) {
      word += WORD;
      if (word >= count) goto block_end;
      bits = low_bits(w + word);
    }
    const size_t i = word + (size_t)__builtin_ctzll(bits);
    bits &= bits - 1;
    if (i < start) continue; /* the LF of a line end, at the top of a word */
    const unsigned char b = w[i];
    if (b == CR) {
      const size_t length = i - start;
      if (length + 1 >= LINE_LIMIT) goto by_bytes;
      /* The byte after the data is FFh, never an LF. */
      size_t next = i + 1;
      if (w[next] == LF) {
        ++next;
        bits &= bits - 1; /* the LF's bit, when it is in this word */
      } else if (next == count) {
        pending_cr = 1;
      }
      if (length < 3 || w[start] == '#') {
        if (start != run) put(w + run, start - run);
        run = next;
      } else if (next != i + 2) {
        /* A kept line whose CR has no LF after it in the block. */
        put(w + run, i + 1 - run);
        put((const unsigned char*)"\n", 1);
        run = next;
      }
      start = next;
      continue;
    }
    if (b == LF || b == 0 || (b == CTRL_Z && !console)) goto by_bytes;
    continue; /* a tab, say: an ordinary byte */
  by_bytes:
    put(w + run, start - run);
    start = take_bytes(w, start, count);
    run = start;
    if (data_ended) {
      count = start;
      goto block_end;
    }
    word = start & ~(size_t)(WORD - 1);
    bits = word < count ? low_bits(w + word) & (~(uint64_t)0 << (start - word)) : 0;
  }
block_end:
  if (start != run) put(w + run, start - run);
  if (start == count) return count;
  if (!last && !data_ended && count - start < LINE_LIMIT) return start;
  take_bytes(w, start, count);
  return count;
}

static size_t take_block_plain(unsigned char* w, size_t count, int last) {
  return take_block_with(low_bits_plain, w, count, last);
}

#ifdef HAVE_X86
__attribute__((target("avx2"), flatten)) static size_t take_block_avx2(unsigned char* w,
                                                                        size_t count, int last) {
  return take_block_with(low_bits_avx2, w, count, last);
}
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: limit FILE | limit CON\n");
    return 2;
  }
  size_t (*take_block)(unsigned char*, size_t, int) = take_block_plain;
#if defined(HAVE_GLIBC_FEATURES)
  if (CPU_FEATURE_ACTIVE(AVX2)) take_block = take_block_avx2;
#elif defined(HAVE_X86)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) take_block = take_block_avx2;
#endif
  console = strcmp(argv[1], "CON") == 0;
  const int in_fd = console ? STDIN_FILENO : open(argv[1], O_RDONLY);
  if (in_fd < 0) fail("limit: opening the source");
  /* A new file rather than the old one cut to nothing: ext4 starts the
   * writeback of a file cut to nothing and written again when it is closed,
   * which left the run waiting for the disk (0.6 s against 0.35 s on 512 MiB
   * every line kept). */
  unlink("stripped.cfg");
  out_fd = open("stripped.cfg", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out_fd < 0) fail("limit: creating stripped.cfg");
  size_t carried = 0;
  for (;;) {
    ssize_t got = read(in_fd, window + carried, BLOCK);
    if (got < 0) fail("limit: reading the source");
    const size_t count = carried + (size_t)got;
    const size_t taken = take_block(window, count, got == 0);
    if (got == 0 || data_ended) break;
    carried = count - taken;
    memmove(window, window + taken, carried);
  }
  if (in_line) end_line(line, line_length);
  finish(0);
  return 0;
}
