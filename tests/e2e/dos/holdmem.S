// HOLDMEM.COM: a test helper that leaves DOS short of memory. It stays
// resident holding all the memory DOS gave it but the given number of
// paragraphs, which the next program then gets.
//
// usage: HOLDMEM pppp      pppp the paragraphs left free (hex)

        .code16
        .text
        .globl  _start
_start:
        movw    $0x81, %si
        xorw    %dx, %dx
1:      lodsb
        cmpb    $' ', %al
        je      1b
2:      cmpb    $'0', %al
        jb      3f
        cmpb    $'9', %al
        jbe     4f
        andb    $0xDF, %al
        subb    $7, %al
4:      subb    $'0', %al
        shlw    $4, %dx
        orb     %al, %dl
        lodsb
        jmp     2b
3:      movw    %cs:2, %ax              // the first segment past our memory
        movw    %cs, %bx
        subw    %bx, %ax                // the paragraphs we were given
        subw    %dx, %ax
        movw    %ax, %dx
        movw    $0x3100, %ax            // stay resident, exit status 0
        int     $0x21
