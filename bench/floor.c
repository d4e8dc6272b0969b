/* The in-order floor for tandifex's job: the same line and skip rules, and
 * the same model of DOS underneath, with nothing else of tandifex's. Every
 * 512-byte DOS read is served as the host serves it, by a copy out of a
 * 128 KiB read-ahead block into one fixed 512-byte buffer, and the lines are
 * taken from that buffer in order; a line that runs on past the buffer's
 * end is carried across in its own memory. Kept lines go into one 512-byte
 * output buffer, which a full one leaves by a copy into a 128 KiB
 * write-behind block, written when full.
 *
 *   floor FILE   strips FILE to ./stripped.cfg; the data ends at the first 1Ah
 *
 * The rules are limit.c's. Each buffer is mapped once, one bit for every
 * byte of 1Ah or below (AVX2 where the processor has it, as limit.c and
 * tandifex choose, else SSE2), and the lines are taken from the bits: a
 * line that ends with CR LF in the buffer and holds no other stop is judged
 * from its first byte and its length, a run of adjacent kept lines put in
 * one piece. A line of ordinary bytes that runs on past the buffer is
 * carried as its length and whether it is marked, its bytes only where it
 * is not, and ends in the next buffer by the same test; any other line
 * goes by the full rules. So the gap to limit.c is what the model costs:
 * the copies of each 512 bytes in and out, and the lines begun again at
 * every buffer. Used by bench/bench.py, which checks its output against
 * tandifex's byte for byte before it times either.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#define BLOCK (128 * 1024)
#define DOS 512
#define WORDS (DOS / 64)
#define LINE_LIMIT 32767
#define CR 0x0D
#define LF 0x0A
#define CTRL_Z 0x1A

static unsigned char ahead[BLOCK];
static size_t ahead_fill, ahead_at;
static int in_fd;
static unsigned char buffer[DOS] __attribute__((aligned(64)));
static uint64_t map[WORDS];
static unsigned char out[DOS];
static size_t out_used;
static unsigned char behind[BLOCK];
static size_t behind_fill;
static int out_fd;

#include "byte_rules.h"

static int data_ended;

static void fail(const char* what) {
  perror(what);
  exit(1);
}

static void write_all(const unsigned char* from, size_t count) {
  while (count > 0) {
    const ssize_t written = write(out_fd, from, count);
    if (written <= 0) fail("floor: writing stripped.cfg");
    from += written;
    count -= (size_t)written;
  }
}

/* A full DOS buffer into the write-behind block, written out when full. */
static void write_behind(const unsigned char* from, size_t count) {
  if (behind_fill + count > BLOCK) {
    write_all(behind, behind_fill);
    behind_fill = 0;
  }
  memcpy(behind + behind_fill, from, count);
  behind_fill += count;
}

/* Bytes into the 512-byte output buffer; a full one goes out as one DOS
 * write when a further byte comes. */
static void put_slowly(const unsigned char* from, size_t count) {
  while (count > DOS - out_used) {
    const size_t take = DOS - out_used;
    memcpy(out + out_used, from, take);
    write_behind(out, DOS);
    out_used = 0;
    from += take;
    count -= take;
  }
  memcpy(out + out_used, from, count);
  out_used += count;
}

static inline void end_line(const unsigned char* text, size_t length) {
  if (length < 3 || text[0] == '#') return;
  if (length + 2 <= DOS - out_used) {
    memcpy(out + out_used, text, length);
    out[out_used + length] = CR;
    out[out_used + length + 1] = LF;
    out_used += length + 2;
    return;
  }
  put_slowly(text, length);
  put_slowly((const unsigned char*)"\r\n", 2);
}

static void finish(int status) {
  write_behind(out, out_used);
  write_all(behind, behind_fill);
  if (close(out_fd) != 0) fail("floor: closing stripped.cfg");
  exit(status);
}

/* One DOS read: up to 512 bytes into `buffer`. */
static size_t dos_read(void) {
  if (ahead_at == ahead_fill) {
    const ssize_t got = read(in_fd, ahead, BLOCK);
    if (got < 0) fail("floor: reading the source");
    ahead_fill = (size_t)got;
    ahead_at = 0;
    if (got == 0) return 0;
  }
  const size_t take = ahead_fill - ahead_at < DOS ? ahead_fill - ahead_at : DOS;
  memcpy(buffer, ahead + ahead_at, take);
  ahead_at += take;
  return take;
}

/* One bit for every byte of 1Ah or below of the `count` bytes in `buffer`:
 * thirty-two bytes a compare where the processor has AVX2, as limit.c and
 * tandifex choose, else sixteen. */
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) static void map_buffer_avx2(void) {
  const __m256i highest = _mm256_set1_epi8(CTRL_Z);
  for (int w = 0; w < WORDS; ++w) {
    const __m256i first = _mm256_load_si256((const __m256i*)(buffer + 64 * w));
    const __m256i second = _mm256_load_si256((const __m256i*)(buffer + 64 * w + 32));
    const uint32_t low_first =
        (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(first, highest), first));
    const uint32_t low_second = (uint32_t)_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_min_epu8(second, highest), second));
    map[w] = (uint64_t)low_first | (uint64_t)low_second << 32;
  }
}
#endif

static void map_buffer_plain(void) {
  for (int w = 0; w < WORDS; ++w) {
#ifdef __SSE2__
    const __m128i highest = _mm_set1_epi8(CTRL_Z);
    const unsigned char* const from = buffer + 64 * w;
    const __m128i b0 = _mm_load_si128((const __m128i*)from);
    const __m128i b1 = _mm_load_si128((const __m128i*)(from + 16));
    const __m128i b2 = _mm_load_si128((const __m128i*)(from + 32));
    const __m128i b3 = _mm_load_si128((const __m128i*)(from + 48));
    const uint64_t m0 = (uint16_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b0, highest), b0));
    const uint64_t m1 = (uint16_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b1, highest), b1));
    const uint64_t m2 = (uint16_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b2, highest), b2));
    const uint64_t m3 = (uint16_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b3, highest), b3));
    map[w] = m0 | m1 << 16 | m2 << 32 | m3 << 48;
#else
    uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) bits |= (uint64_t)(buffer[64 * w + i] <= CTRL_Z) << i;
    map[w] = bits;
#endif
  }
}

static void (*map_words)(void) = map_buffer_plain;

static void map_buffer(size_t count) {
  memset(buffer + count, 0xFF, DOS - count);
  map_words();
}

/* The first byte from `at` on of 1Ah or below, or `count`. */
static inline size_t next_low(size_t at, size_t count) {
  size_t w = at / 64;
  if (w >= WORDS) return count;
  uint64_t bits = map[w] & (~(uint64_t)0 << (at % 64));
  while (bits == 0) {
    if (++w >= WORDS) return count;
    bits = map[w];
  }
  const size_t i = w * 64 + (size_t)__builtin_ctzll(bits);
  return i < count ? i : count;
}

/* The full rules from buffer[at] on, for the line under way, until it has
 * ended (with the LF after its CR, where that is in the buffer) or the
 * buffer or the data has: its runs of ordinary bytes taken at once, each
 * byte that stops one by the rules. Answers where it stopped. */
static size_t take_by_rules(size_t at, size_t count) {
  while (at < count) {
    const unsigned char b = buffer[at];
    if (b == CTRL_Z) {
      data_ended = 1;
      return at;
    }
    if (pending_cr && !in_line) {
      pending_cr = 0;
      if (b == LF) ++at;
      return at;
    }
    if (in_line && !after_lf && b > CTRL_Z) {
      const size_t end = next_low(at + 1, count);
      if (line_length + (end - at) < LINE_LIMIT) {
        memcpy(line + line_length, buffer + at, end - at);
        line_length += end - at;
        at = end;
        continue;
      }
    }
    take_byte(buffer[at++]);
  }
  return at;
}

/* A kept line into the output buffer with its CR LF, in two pieces: the
 * bytes carried from the buffer before, and the rest. */
static inline void put_line(const unsigned char* head, size_t head_length,
                            const unsigned char* rest, size_t rest_length) {
  if (head_length + rest_length + 2 <= DOS - out_used) {
    memcpy(out + out_used, head, head_length);
    memcpy(out + out_used + head_length, rest, rest_length + 2);
    out_used += head_length + rest_length + 2;
    return;
  }
  put_slowly(head, head_length);
  put_slowly(rest, rest_length + 2);
}

/* Bytes into the output buffer, inline where they fit. */
static inline void put(const unsigned char* from, size_t count) {
  if (count <= DOS - out_used) {
    memcpy(out + out_used, from, count);
    out_used += count;
    return;
  }
  put_slowly(from, count);
}

/* The line under way, carried across the buffer's end while it holds only
 * ordinary bytes: its length, whether it is marked, and its bytes in
 * `line` where it is not (a marked line is dropped whatever follows). */
static int carrying;
static int carried_marked;

/* The lines of one buffer of `count` bytes, in order, from its map: a line
 * that ends with CR LF in the buffer with no other stop is judged from its
 * first byte and its length, and a run of adjacent kept lines is put in one
 * piece; any other line goes by the full rules. */
static void take_buffer(size_t count) {
  map_buffer(count);
  size_t start = 0;
  if (carrying) {
    /* The rest of a line of ordinary bytes begun in the buffer before. */
    const size_t i = next_low(0, count);
    if (i + 1 < count && buffer[i] == CR && buffer[i + 1] == LF &&
        line_length + i < LINE_LIMIT) {
      const size_t length = line_length + i;
      if (!carried_marked && length >= 3) put_line(line, line_length, buffer, i);
      carrying = 0;
      in_line = 0;
      start = i + 2;
    } else {
      /* Anything else by the full rules, from the bytes carried. */
      carrying = 0;
    }
  }
  if (start == 0 && (in_line || pending_cr)) start = take_by_rules(0, count);
  if (data_ended) return;
  size_t run = start; /* kept bytes from here to `start` not yet put */
  size_t w = start / 64;
  uint64_t bits = w < WORDS ? map[w] & (~(uint64_t)0 << (start % 64)) : 0;
  for (;;) {
    while (bits == 0) {
      if (++w >= WORDS) goto end;
      bits = map[w];
    }
    const size_t i = w * 64 + (size_t)__builtin_ctzll(bits);
    bits &= bits - 1;
    if (i < start) continue; /* the LF of a line end, at the top of a word */
    if (i + 1 >= count) goto end;
    const unsigned char b = buffer[i];
    if (b == CR && buffer[i + 1] == LF) {
      const size_t length = i - start;
      if (length < 3 || buffer[start] == '#') {
        if (start != run) put(buffer + run, start - run);
        run = i + 2;
      }
      start = i + 2;
      bits &= bits - 1; /* the LF's bit, when it is in this word */
      continue;
    }
    if (b != CR && b != LF && b != 0 && b != CTRL_Z) continue; /* a tab, say */
    /* A line with a byte of its own rules. */
    if (start != run) put(buffer + run, start - run);
    start = take_by_rules(start, count);
    run = start;
    if (data_ended) return;
    w = start / 64;
    bits = w < WORDS ? map[w] & (~(uint64_t)0 << (start % 64)) : 0;
  }
end:
  if (start != run) put(buffer + run, start - run);
  if (start >= count) return;
  /* The line that runs on past the buffer's end: carried as it stands
   * where it holds only ordinary bytes, else by the full rules. */
  if (next_low(start, count) == count && count - start < LINE_LIMIT) {
    carrying = 1;
    in_line = 1;
    after_lf = 0;
    carried_marked = buffer[start] == '#';
    line_length = count - start;
    /* A marked line's bytes are never put: only its mark is kept, for the
     * full rules should they take it on. */
    if (carried_marked) {
      line[0] = '#';
    } else {
      memcpy(line, buffer + start, line_length);
    }
    return;
  }
  take_by_rules(start, count);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor FILE\n");
    return 2;
  }
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) map_words = map_buffer_avx2;
#endif
  in_fd = open(argv[1], O_RDONLY);
  if (in_fd < 0) fail("floor: opening the source");
  /* A new file, as limit.c makes it. */
  unlink("stripped.cfg");
  out_fd = open("stripped.cfg", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out_fd < 0) fail("floor: creating stripped.cfg");
  for (;;) {
    const size_t count = dos_read();
    if (count == 0) break;
    take_buffer(count);
    if (data_ended) break;
  }
  if (in_line) end_line(line, line_length);
  finish(0);
  return 0;
}
