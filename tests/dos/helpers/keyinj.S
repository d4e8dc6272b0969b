// KEYINJ ticks key...: stays resident and types for the tests, since
// DOSBox types nothing by itself. Every key word (hexadecimal, scan code
// and character) but the last goes into the BIOS keyboard buffer at once,
// as keys typed before a program asks; the last one goes in from the timer
// tick (INT 1Ch) `ticks` ticks later, once.
        .code16
        .text
        .globl  start
start:
        jmp     install

tick:
        pushw   %ax
        pushw   %ds
        movw    %cs:countdown, %ax
        testw   %ax, %ax
        jz      1f
        decw    %ax
        movw    %ax, %cs:countdown
        jnz     1f
        movw    %cs:last_key, %ax
        call    put_key
1:      popw    %ds
        popw    %ax
        ljmp    *%cs:old_tick

// Puts AX at the tail of the BIOS keyboard buffer unless it is full.
put_key:
        pushw   %bx
        pushw   %dx
        pushw   %ds
        pushw   %ax
        movw    $0x40, %ax
        movw    %ax, %ds
        popw    %ax
        movw    0x1C, %bx
        movw    %bx, %dx
        addw    $2, %dx
        cmpw    0x82, %dx
        jb      2f
        movw    0x80, %dx
2:      cmpw    0x1A, %dx
        je      3f
        movw    %ax, (%bx)
        movw    %dx, 0x1C
3:      popw    %ds
        popw    %dx
        popw    %bx
        ret

old_tick:       .long   0
countdown:      .word   0
last_key:       .word   0
resident_end:

install:
        movw    $0x81, %si
        call    next_hex
        movw    %ax, ticks
        call    next_hex
        jc      armed
        movw    %ax, %di
1:      call    next_hex
        jc      2f
        xchgw   %ax, %di
        cli
        call    put_key
        sti
        jmp     1b
2:      movw    %di, last_key
        movw    $0x351C, %ax
        int     $0x21
        movw    %bx, old_tick
        movw    %es, old_tick + 2
        movw    $0x251C, %ax
        movw    $tick, %dx
        int     $0x21
        movw    ticks, %ax
        movw    %ax, countdown
armed:
        movw    $resident_end + 15, %dx
        movb    $4, %cl
        shrw    %cl, %dx
        movw    $0x3100, %ax
        int     $0x21

#include "tail.inc"

ticks:  .word   0
