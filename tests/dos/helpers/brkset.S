// BRKSET ticks: stays resident and, `ticks` timer ticks (hexadecimal) from
// now, sets the BIOS's Ctrl-Break flag (bit 7 of 0040:0071) once, from the
// timer tick (INT 1Ch), as the BIOS keyboard handler does when Ctrl-Break
// is typed; DOSBox types nothing by itself. Only that bit is changed. Once
// it has set the flag it gives INT 1Ch back to the handler it took it from,
// unless a later program has hooked it since (then it stays in the chain,
// doing nothing), so that later runs in the session meet the timer as it
// was.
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
        movw    $0x40, %ax
        movw    %ax, %ds
        orb     $0x80, 0x71
        xorw    %ax, %ax                // the vector back, if it is still ours
        movw    %ax, %ds
        cmpw    $tick, 0x70
        jne     1f
        movw    %cs, %ax
        cmpw    %ax, 0x72
        jne     1f
        movw    %cs:old_tick, %ax
        movw    %ax, 0x70
        movw    %cs:old_tick + 2, %ax
        movw    %ax, 0x72
1:      popw    %ds
        popw    %ax
        ljmp    *%cs:old_tick

old_tick:       .long   0
countdown:      .word   0
resident_end:

install:
        movw    $0x81, %si
        call    next_hex
        jc      refused
        testw   %ax, %ax
        jz      refused
        movw    %ax, ticks
        movw    $0x351C, %ax
        int     $0x21
        movw    %bx, old_tick
        movw    %es, old_tick + 2
        movw    ticks, %ax
        movw    %ax, countdown
        movw    $0x251C, %ax
        movw    $tick, %dx
        int     $0x21
        movw    $resident_end + 15, %dx
        movb    $4, %cl
        shrw    %cl, %dx
        movw    $0x3100, %ax
        int     $0x21
refused:
        movw    $0x4C01, %ax
        int     $0x21

#include "tail.inc"

ticks:  .word   0
