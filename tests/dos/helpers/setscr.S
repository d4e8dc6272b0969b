// SETSCR mode row column shape flags (all hexadecimal): sets the video
// mode; with flags bit 1, loads the 8x8 font (50 rows on a VGA, 43 on an
// EGA); with bit 0, fills the text screen with rows that tell themselves
// apart (row r holds the letter A+r in attribute 1Eh, so a scroll shows and
// so does every cell written in another attribute); then sets the cursor's
// shape and place through the BIOS, as a program before the tool would
// leave them.
        .code16
        .text
        .globl  start
start:
        movw    $0x81, %si
        call    next_hex
        xorb    %ah, %ah
        int     $0x10                   // set mode AL
        call    next_hex
        movb    %al, row
        call    next_hex
        movb    %al, column
        call    next_hex
        movw    %ax, shape
        call    next_hex
        movw    %ax, flags
        testw   $2, %ax
        jz      1f
        movw    $0x1112, %ax            // the 8x8 font: more rows
        xorb    %bl, %bl
        int     $0x10
1:      testw   $1, flags
        jz      placed
        // The screen's size as the BIOS data area gives it.
        pushw   %es
        movw    $0x40, %ax
        movw    %ax, %es
        movw    %es:0x4A, %cx           // columns
        movb    %es:0x84, %dl           // rows less one (0: 25 rows)
        testb   %dl, %dl
        jnz     4f
        movb    $24, %dl
4:      incb    %dl
        movw    $0xB800, %ax
        cmpb    $7, %es:0x49
        jne     2f
        movw    $0xB000, %ax
2:      movw    %ax, %es
        xorw    %di, %di
        movb    $'A', %al
        movb    $0x1E, %ah
3:      pushw   %cx
        rep     stosw
        popw    %cx
        incb    %al
        decb    %dl
        jnz     3b
        popw    %es
placed:
        movb    $0x01, %ah
        movw    shape, %cx
        int     $0x10
        movb    $0x02, %ah
        xorb    %bh, %bh
        movb    row, %dh
        movb    column, %dl
        int     $0x10
        movw    $0x4C00, %ax
        int     $0x21

#include "tail.inc"

row:    .byte   0
column: .byte   0
shape:  .word   0
flags:  .word   0
