// SCRDUMP ticks FILE: after waiting `ticks` timer ticks (hexadecimal; the
// resident key helper's last key comes in that time), writes to FILE what
// the screen holds: the mode, the columns, the cursor's place and shape as
// INT 10h answers them (6 bytes), the BIOS data area (256 bytes from
// 0040:0000) and the screen memory (8,000 bytes from B800:0000, or
// B000:0000 in the monochrome mode).
        .code16
        .text
        .globl  start
start:
        movw    $0x81, %si
        call    next_hex
        movw    %ax, %cx
        call    next_word
        pushw   %dx
        jcxz    waited
        pushw   %ds
        movw    $0x40, %ax
        movw    %ax, %ds
        movw    0x6C, %bx
1:      sti
        hlt
        movw    0x6C, %ax
        subw    %bx, %ax
        cmpw    %cx, %ax
        jb      1b
        popw    %ds
waited:
        movb    $0x0F, %ah
        int     $0x10
        movb    %al, header
        movb    %ah, header + 1
        movb    $0x03, %ah
        xorb    %bh, %bh
        int     $0x10
        movw    %dx, header + 2
        movw    %cx, header + 4
        popw    %dx
        movb    $0x3C, %ah
        xorw    %cx, %cx
        int     $0x21
        jc      failed
        movw    %ax, %bx
        movb    $0x40, %ah
        movw    $6, %cx
        movw    $header, %dx
        int     $0x21
        pushw   %ds
        movw    $0x40, %ax
        movw    %ax, %ds
        movb    $0x40, %ah
        movw    $256, %cx
        xorw    %dx, %dx
        int     $0x21
        movw    $0xB800, %ax
        cmpb    $7, 0x49
        jne     2f
        movw    $0xB000, %ax
2:      movw    %ax, %ds
        movb    $0x40, %ah
        movw    $8000, %cx
        xorw    %dx, %dx
        int     $0x21
        popw    %ds
        movb    $0x3E, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
failed:
        movw    $0x4C01, %ax
        int     $0x21

#include "tail.inc"

header: .fill   6, 1, 0
