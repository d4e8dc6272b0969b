// TICKS.COM: writes the BIOS tick count (0040:006C, 18.2 a second) to
// standard output in decimal, then CR LF, so that `make bench-dos` times
// the runs between two of them inside one DOSBox session.

        .code16
        .text
        .globl  _start
_start:
        cld
        pushw   %ds
        movw    $0x40, %ax
        movw    %ax, %ds
        movl    0x6C, %eax
        popw    %ds
        movw    $digits_end, %di
        movl    $10, %ecx
1:      xorl    %edx, %edx
        divl    %ecx
        addb    $'0', %dl
        decw    %di
        movb    %dl, (%di)
        testl   %eax, %eax
        jnz     1b
        movw    $digits_end + 2, %cx
        subw    %di, %cx
        movw    %di, %dx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

digits:
        .skip   10
digits_end:
        .byte   0x0D, 0x0A
