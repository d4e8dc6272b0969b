// UARTREG base FILE: writes to FILE what a program leaves behind on a serial
// port: the vectors 0Bh and 0Ch (IRQ 3 and 4), the interrupt controller's
// mask, and the UART at `base` (hexadecimal): its interrupt enable, line
// control, modem control and divisor (read with DLAB set, then put back).
        .code16
        .text
        .globl  start
start:
        movw    $0x81, %si
        call    next_hex
        movw    %ax, %bp
        call    next_word
        pushw   %dx
        pushw   %ds
        xorw    %ax, %ax
        movw    %ax, %ds
        movl    0x2C, %eax
        movl    0x30, %ebx
        popw    %ds
        movl    %eax, record
        movl    %ebx, record + 4
        inb     $0x21, %al
        movb    %al, record + 8
        leaw    1(%bp), %dx
        inb     %dx, %al
        movb    %al, record + 9         // interrupt enable
        leaw    3(%bp), %dx
        inb     %dx, %al
        movb    %al, record + 10        // line control
        movb    %al, %bl
        leaw    4(%bp), %dx
        inb     %dx, %al
        movb    %al, record + 11        // modem control
        leaw    3(%bp), %dx
        movb    %bl, %al
        orb     $0x80, %al
        cli
        outb    %al, %dx
        movw    %bp, %dx
        inb     %dx, %al
        movb    %al, record + 12        // divisor, low byte
        incw    %dx
        inb     %dx, %al
        movb    %al, record + 13        // divisor, high byte
        leaw    3(%bp), %dx
        movb    %bl, %al
        outb    %al, %dx
        sti
        popw    %dx
        movb    $0x3C, %ah
        xorw    %cx, %cx
        int     $0x21
        jc      failed
        movw    %ax, %bx
        movb    $0x40, %ah
        movw    $14, %cx
        movw    $record, %dx
        int     $0x21
        movb    $0x3E, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
failed:
        movw    $0x4C01, %ax
        int     $0x21

#include "tail.inc"

record: .fill   14, 1, 0
