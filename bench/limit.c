/* The practical limit for tandifex's job: a plain C program with the same
 * line and skip rules, reading and writing in 128 KiB blocks, with none of
 * the DOS machinery (512-byte channel buffers, handles, the error trap).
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
 * Used by bench/bench.py, which checks its output against tandifex's byte
 * for byte on every input before it times either.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define BLOCK (128 * 1024)
#define LINE_LIMIT 32767
#define CR 0x0D
#define LF 0x0A
#define CTRL_Z 0x1A

static unsigned char window[LINE_LIMIT + BLOCK];
static unsigned char out_block[BLOCK];
static size_t out_fill;
static int out_fd = -1;

/* A line that spans blocks or holds NULs is gathered here, byte by byte. */
static unsigned char line[LINE_LIMIT];
static size_t line_length;
static int in_line;    /* a byte of the current line has been taken */
static int after_lf;   /* the last byte taken in this line was an LF */
static int pending_cr; /* a line ended with CR; an LF next is part of its end */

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

static void emit(const unsigned char* text, size_t length) {
  if (out_fill + length + 2 > BLOCK) {
    write_all(out_block, out_fill);
    out_fill = 0;
    if (length + 2 > BLOCK) {
      write_all(text, length);
      write_all((const unsigned char*)"\r\n", 2);
      return;
    }
  }
  memcpy(out_block + out_fill, text, length);
  out_block[out_fill + length] = CR;
  out_block[out_fill + length + 1] = LF;
  out_fill += length + 2;
}

static void finish(int status) {
  write_all(out_block, out_fill);
  if (close(out_fd) != 0) fail("limit: closing stripped.cfg");
  exit(status);
}

static void end_line(const unsigned char* text, size_t length) {
  if (length > 0 && text[0] == '#') return;
  if (length < 3) return;
  emit(text, length);
}

/* The full rules, one byte at a time. */
static void take_byte(unsigned char b) {
  if (pending_cr) {
    pending_cr = 0;
    if (b == LF) return;
  }
  if (!in_line) {
    in_line = 1;
    line_length = 0;
    after_lf = 0;
  }
  if (b == CR && !after_lf) {
    end_line(line, line_length);
    in_line = 0;
    pending_cr = 1;
    return;
  }
  if (b == 0) {
    after_lf = 0;
    return;
  }
  after_lf = b == LF;
  if (line_length + 1 == LINE_LIMIT) finish(5);
  line[line_length++] = b;
}

/* The next CR at or after `from` that ends a line beginning at `start`. */
static const unsigned char* line_end(const unsigned char* start, const unsigned char* from,
                                     const unsigned char* end) {
  for (;;) {
    const unsigned char* cr = memchr(from, CR, (size_t)(end - from));
    if (cr == NULL || cr == start || cr[-1] != LF) return cr;
    from = cr + 1;
  }
}

/* Judges the lines of window[0, count). Answers where the last line begins
 * when it has no end yet and is short enough to be carried into the next
 * window whole; `count` when nothing is to be carried. */
static size_t take_window(const unsigned char* window, size_t count, int last) {
  const unsigned char* p = window;
  const unsigned char* end = window + count;
  while (p < end) {
    if (pending_cr || in_line) {
      take_byte(*p++);
      continue;
    }
    /* A line begins here: whole in the window, without NULs and short of
     * the limit, it is judged and copied in one piece. */
    const unsigned char* cr = line_end(p, p, end);
    if (cr == NULL) {
      if (!last && (size_t)(end - p) < LINE_LIMIT) return (size_t)(p - window);
      while (p < end) take_byte(*p++);
      break;
    }
    size_t length = (size_t)(cr - p);
    if (length >= LINE_LIMIT || (p[0] != '#' && memchr(p, 0, length) != NULL)) {
      while (p <= cr) take_byte(*p++);
      continue;
    }
    end_line(p, length);
    p = cr + 1;
    if (p < end) {
      if (*p == LF) ++p;
    } else {
      pending_cr = 1;
    }
  }
  return count;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: limit FILE | limit CON\n");
    return 2;
  }
  const int console = strcmp(argv[1], "CON") == 0;
  const int in_fd = console ? STDIN_FILENO : open(argv[1], O_RDONLY);
  if (in_fd < 0) fail("limit: opening the source");
  out_fd = open("stripped.cfg", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out_fd < 0) fail("limit: creating stripped.cfg");
  /* A line not ended in one block is carried to the front of the next. */
  size_t carried = 0;
  for (;;) {
    ssize_t got = read(in_fd, window + carried, BLOCK);
    if (got < 0) fail("limit: reading the source");
    size_t count = (size_t)got;
    const unsigned char* stop = console ? NULL : memchr(window + carried, CTRL_Z, count);
    if (stop != NULL) count = (size_t)(stop - (window + carried));
    const int last = got == 0 || stop != NULL;
    count += carried;
    const size_t taken = take_window(window, count, last);
    carried = count - taken;
    memmove(window, window + taken, carried);
    if (last) break;
  }
  if (in_line) end_line(line, line_length);
  finish(0);
  return 0;
}
