// EMPTY.COM: ends at once. `make bench-dos` runs it as often as a program
// it times, with the same command line, and takes that session's time off:
// what is left is the programs' own.

        .code16
        .text
        .globl  _start
_start:
        movw    $0x4C00, %ax
        int     $0x21
