/* The text rules a byte at a time, shared by limit.c and floor.c, which
 * each take the lines they can faster and leave every other line to this.
 * The includer defines LINE_LIMIT, CR and LF, and before it includes this,
 * end_line(text, length), which judges and puts a line that has ended, and
 * finish(status), which ends the run. */
#ifndef TANDIFEX_BENCH_BYTE_RULES_H
#define TANDIFEX_BENCH_BYTE_RULES_H

#include <stddef.h>

static void end_line(const unsigned char* text, size_t length);
static void finish(int status);

/* The line that the full rules are taking, byte by byte. */
static unsigned char line[LINE_LIMIT];
static size_t line_length;
static int in_line;    /* a byte of the current line has been taken */
static int after_lf;   /* the last byte taken in this line was an LF */
static int pending_cr; /* a line ended with CR; an LF next is part of its end */

/* The full rules, one byte at a time:
 * - a CR ends a line unless the byte before it in the line is an LF, and
 *   an LF right after the ending CR belongs to the line end;
 * - NULs are dropped, and one after an LF lets a CR end the line again;
 * - a line that reaches LINE_LIMIT bytes ends the run with status 5. */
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

#endif
