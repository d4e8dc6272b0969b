// CRIT24.COM: a test helper that makes DOS's critical error happen where
// DOSBox never raises one. It stays resident over INT 21h and, on the next
// call of the function it is given, calls the INT 24h handler as DOS does:
// the caller's registers pushed under the handler's return, AH the origin
// (bit 7: not a disk), the low byte of DI the error, BP:SI a device header.
// When the handler answers Fail it returns to the caller as DOS then does,
// carry set and AX = 53h; a handler that leaves DOS's frame itself (the
// tool under DOS 2.10 to 3.0) never comes back here.
//
// usage: CRIT24 ff cc [C]   ff the function (hex), cc the error (hex);
//                           C for a character device's failure.

        .code16
        .text
        .globl  _start
_start:
        jmp     install

old_int21:      .word 0, 0
function:       .byte 0
error_code:     .byte 0
origin:         .byte 0
armed:          .byte 1
// A device header: next (2 words), then the attribute word at +4.
header:         .word 0xFFFF, 0xFFFF
attributes:     .word 0
                .ascii "TESTDEV "

hook_int21:
        cmpb    $0, %cs:armed
        je      pass
        cmpb    %ah, %cs:function
        jne     pass
        movb    $0, %cs:armed
        pushw   %es
        pushw   %ds
        pushw   %bp
        pushw   %di
        pushw   %si
        pushw   %dx
        pushw   %cx
        pushw   %bx
        pushw   %ax
        movb    %cs:origin, %ah
        movb    $0, %al                 // drive A:
        movb    %cs:error_code, %bl
        xorb    %bh, %bh
        movw    %bx, %di
        movw    %cs, %bp
        movw    $header, %si
        int     $0x24
        popw    %ax
        popw    %bx
        popw    %cx
        popw    %dx
        popw    %si
        popw    %di
        popw    %bp
        popw    %ds
        popw    %es
        movw    $0x53, %ax              // "fail on INT 24h"
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)              // the carry in the caller's FLAGS
        popw    %bp
        iret
pass:
        ljmp    *%cs:old_int21

resident_end:

// ---- Not kept: the installation -----------------------------------------

// AL = the hex byte at DS:SI, SI past it.
hex_byte:
        call    hex_digit
        movb    %al, %ah
        call    hex_digit
        shlb    $4, %ah
        orb     %ah, %al
        ret
hex_digit:
        lodsb
        cmpb    $'9', %al
        jbe     1f
        andb    $0xDF, %al
        subb    $7, %al
1:      subb    $'0', %al
        ret
skip_blanks:
        lodsb
        cmpb    $' ', %al
        je      skip_blanks
        decw    %si
        ret

install:
        movw    $0x81, %si
        call    skip_blanks
        call    hex_byte
        movb    %al, function
        call    skip_blanks
        call    hex_byte
        movb    %al, error_code
        call    skip_blanks
        lodsb
        andb    $0xDF, %al
        cmpb    $'C', %al
        jne     2f
        movb    $0x80, origin
        movw    $0x8000, attributes
2:      movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old_int21
        movw    %es, old_int21+2
        movw    $0x2521, %ax
        movw    $hook_int21, %dx
        int     $0x21
        movw    $0x3100, %ax            // stay resident, exit status 0
        movw    $((resident_end - _start + 0x100 + 15) / 16), %dx
        int     $0x21
