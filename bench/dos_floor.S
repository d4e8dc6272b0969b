// FLOOR.COM: the floor that `make bench-dos` measures TANDIFEX.COM
// against. The same line and skip rules and the same DOS calls for the data
// (reads of 512 bytes, INT 21h 3Fh; writes of 512 bytes but the last, 40h),
// with none of the tool's machinery: real-mode 386 code, the ordinary bytes
// of a line passed over four at a time.
//
// usage: FLOOR FILE        writes STRIPPED.CFG in the current directory
//
// Built with TOOL_CALLS defined it is FLOORDOS.COM: the same pass, making
// as well every DOS call that TANDIFEX.COM makes on a run, in its order, with
// harmless arguments (a vector set to what it held, the break flag put back
// as it was): the version, the vectors the tool takes over and puts back,
// the memory resize, the IOCTL looks, the current drive and directory for
// each name, the output opened (created where missing) and cut by a write
// of 0 bytes. TANDIFEX.COM against FLOORDOS.COM is then what the tool costs
// beyond the calls its model requires.
//
// The rules: a CR ends a line, one LF right after it belongs to the line
// end, a lone CR ends one too; NULs are dropped wherever they stand; the
// first 1Ah ends the data; a line whose first byte is '#', or of fewer than
// three bytes, is dropped; every kept line is written with CR LF. An LF is
// data, and so are the LFs right after it and then one CR, as the tool
// reads them.
//
// Registers through the pass: SI the next input byte, BP the end of the
// bytes read (a NUL stands there, so that every scan stops at it), DI the
// next output byte, BX where the line being read began in the output while
// its first bytes decide (the scans, which come after, use it).

        .code16
        .text
        .globl  _start

        .set    IN_SIZE, 512
        .set    OUT_SIZE, 512
        .set    CR, 0x0D
        .set    LF, 0x0A
        .set    EOD, 0x1A

// Passes SI over ordinary bytes (above 1Ah) to the first of 1Ah or below.
// Sixteen bytes a round: a byte below 1Bh sets the top bit of its lane in
// w - 1B1B1B1Bh (so does one of 80h or above, and a borrow may set more),
// so a word found is looked at again, exactly: it has a byte below 1Bh
// when (w - 1B1B1B1Bh) & ~w & 80808080h is not 0, and the lowest byte so
// marked is the first.
.macro  SCAN_LOW
        subw    $16, %si
91:     addw    $16, %si
95:     movl    (%si), %eax
        subl    $0x1B1B1B1B, %eax
        testl   $0x80808080, %eax
        jnz     94f
        movl    4(%si), %eax
        subl    $0x1B1B1B1B, %eax
        testl   $0x80808080, %eax
        jnz     96f
        movl    8(%si), %eax
        subl    $0x1B1B1B1B, %eax
        testl   $0x80808080, %eax
        jnz     97f
        movl    12(%si), %eax
        subl    $0x1B1B1B1B, %eax
        testl   $0x80808080, %eax
        jz      91b
        addw    $4, %si
97:     addw    $4, %si
96:     addw    $4, %si
94:     movl    (%si), %eax
        leal    -0x1B1B1B1B(%eax), %ebx
        notl    %eax
        andl    %ebx, %eax
        andl    $0x80808080, %eax
        jnz     92f
        addw    $4, %si                 // a byte of 80h or above
        jmp     95b
92:     testb   %al, %al
        jnz     93f
        incw    %si
        testb   %ah, %ah
        jnz     93f
        incw    %si
        shrl    $16, %eax
        testb   %al, %al
        jnz     93f
        incw    %si
93:
.endm

// The same for the runs of a kept line: the first sixteen bytes as above,
// as most kept lines are short; past them, where a line is long, the four
// words' marks taken together, and the exact look only then.
.macro  SCAN_LOW_RUN
        movl    (%si), %eax
        subl    $0x1B1B1B1B, %eax
        testl   $0x80808080, %eax
        jnz     84f
        movl    4(%si), %eax
        subl    $0x1B1B1B1B, %eax
        testl   $0x80808080, %eax
        jnz     86f
        movl    8(%si), %eax
        subl    $0x1B1B1B1B, %eax
        testl   $0x80808080, %eax
        jnz     87f
        movl    12(%si), %eax
        subl    $0x1B1B1B1B, %eax
        testl   $0x80808080, %eax
        jz      81f
        addw    $4, %si
87:     addw    $4, %si
86:     addw    $4, %si
84:     movl    (%si), %eax
        leal    -0x1B1B1B1B(%eax), %ebx
        notl    %eax
        andl    %ebx, %eax
        andl    $0x80808080, %eax
        jnz     92f
        addw    $4, %si                 // a byte of 80h or above
        jmp     95f
81:     addw    $16, %si
95:     movl    (%si), %eax
        subl    $0x1B1B1B1B, %eax
        movl    4(%si), %ecx
        subl    $0x1B1B1B1B, %ecx
        orl     %ecx, %eax
        movl    8(%si), %ecx
        subl    $0x1B1B1B1B, %ecx
        orl     %ecx, %eax
        movl    12(%si), %ecx
        subl    $0x1B1B1B1B, %ecx
        orl     %ecx, %eax
        testl   $0x80808080, %eax
        jz      81b
        movw    $4, %cx
94:     movl    (%si), %eax
        leal    -0x1B1B1B1B(%eax), %ebx
        notl    %eax
        andl    %ebx, %eax
        andl    $0x80808080, %eax
        jnz     92f
        addw    $4, %si
        loop    94b
        jmp     95b                     // none: bytes of 80h or above
92:     testb   %al, %al
        jnz     93f
        incw    %si
        testb   %ah, %ah
        jnz     93f
        incw    %si
        shrl    $16, %eax
        testb   %al, %al
        jnz     93f
        incw    %si
93:
.endm


#ifdef TOOL_CALLS
// 35h for vector N, ES:BX kept at SLOT; ES stays DS, as the pass wants.
.macro  SAVE_VECTOR n, slot
        pushw   %es
        movw    $(0x3500 | \n), %ax
        int     $0x21
        movw    %bx, \slot
        movw    %es, \slot+2
        popw    %es
.endm
// 25h for vector N, to the far address kept at SLOT.
.macro  SET_SAVED n, slot
        pushw   %ds
        ldsw    \slot, %dx
        movw    $(0x2500 | \n), %ax
        int     $0x21
        popw    %ds
.endm
// 35h then 25h for vector N: set to what it held.
.macro  SAME_VECTOR n
        SAVE_VECTOR \n, vector_scratch
        SET_SAVED \n, vector_scratch
.endm
// The current drive (19h), then its directory (47h), as the tool asks
// before it resolves each name.
.macro  DRIVE_AND_DIRECTORY
        movb    $0x19, %ah
        int     $0x21
        movb    %al, %dl
        incb    %dl
        movb    $0x47, %ah
        movw    $directory, %si
        int     $0x21
.endm
// 44h 00h: the device information of handle HANDLE.
.macro  DEVICE_INFORMATION handle
        movw    $0x4400, %ax
        movw    \handle, %bx
        int     $0x21
.endm
#endif

_start:
        cld
#ifdef TOOL_CALLS
        // The tool's start-up: the version twice, the three handlers'
        // vectors, the screen set-up's vectors, the memory, the console's
        // looks, the break flag turned off.
        movw    $0x3000, %ax
        int     $0x21
        movw    $0x3000, %ax
        int     $0x21
        SAVE_VECTOR 0x24, vector_24
        SAVE_VECTOR 0x00, vector_00
        SAVE_VECTOR 0x04, vector_04
        SAME_VECTOR 0x24
        SAME_VECTOR 0x00
        SAME_VECTOR 0x04
        SAVE_VECTOR 0xEF, vector_ef
        SAVE_VECTOR 0xF0, vector_f0
        SAVE_VECTOR 0x1C, vector_scratch
        SAVE_VECTOR 0x09, vector_scratch
        SAME_VECTOR 0xEF
        SAVE_VECTOR 0x08, vector_scratch
        SAME_VECTOR 0xF0
        movw    $0x4A00, %ax            // 64 KiB: all the floor uses
        movw    $0x1000, %bx
        int     $0x21
        DEVICE_INFORMATION $0
        DEVICE_INFORMATION $1
        movw    $0x3300, %ax
        int     $0x21
        movw    $0x3300, %ax
        int     $0x21
        movb    %dl, break_flag
        movw    $0x3301, %ax
        xorb    %dl, %dl
        int     $0x21
        DRIVE_AND_DIRECTORY
#endif
        // The file name: the command tail's first word.
        movw    $0x81, %si
1:      lodsb
        cmpb    $' ', %al
        je      1b
        cmpb    $'\t', %al
        je      1b
        leaw    -1(%si), %dx
2:      cmpb    $' ', %al
        jbe     3f
        lodsb
        jmp     2b
3:      movb    $0, -1(%si)
        movw    $0x3D00, %ax            // open for reading
        int     $0x21
        jc      fail
        movw    %ax, in_handle
#ifdef TOOL_CALLS
        DEVICE_INFORMATION in_handle
        DRIVE_AND_DIRECTORY
        // STRIPPED.CFG opened for writing, and cut at the first write; one
        // that is missing is created, closed and opened.
        movw    $0x3D01, %ax
        movw    $out_name, %dx
        int     $0x21
        jnc     1f
        movb    $0x3C, %ah
        xorw    %cx, %cx
        int     $0x21
        jc      fail
        movw    %ax, %bx
        movb    $0x3E, %ah
        int     $0x21
        movw    $0x3D01, %ax
        int     $0x21
        jc      fail
1:      movw    %ax, out_handle
        DEVICE_INFORMATION out_handle
        movb    $1, cut_pending
#else
        movb    $0x3C, %ah              // create STRIPPED.CFG
        xorw    %cx, %cx
        movw    $out_name, %dx
        int     $0x21
        jc      fail
        movw    %ax, out_handle
#endif
        movw    $out_buffer, %di
        call    refill
        jc      finish

// ---- A line begins: its first three bytes decide ----
line_start:
        movw    %di, %bx
        xorw    %cx, %cx                // its bytes so far
ls_next:
        lodsb
        cmpb    $EOD, %al
        jbe     ls_low
        jcxz    ls_first
ls_store:
        movb    %al, (%di)
        incw    %di
        incw    %cx
        cmpw    $3, %cx
        jb      ls_next
        jmp     kept
ls_first:
        cmpb    $'#', %al
        jne     ls_store
        jmp     comment
ls_low:
        cmpb    $CR, %al
        je      ls_cr
        testb   %al, %al
        jz      ls_nul
        cmpb    $EOD, %al
        je      finish_dropped
        cmpb    $LF, %al
        je      ls_lf
        jmp     ls_store                // a tab, say: ordinary
// An LF is data, and so are the LFs right after it and then one CR.
ls_lf:
        movb    %al, (%di)
        incw    %di
        incw    %cx
        cmpw    $3, %cx
        jae     kp_lf_after
1:      lodsb
        cmpb    $LF, %al
        je      ls_lf
        cmpb    $CR, %al
        je      ls_store
        testb   %al, %al
        jnz     2f
        leaw    -1(%si), %ax
        cmpw    %bp, %ax
        jne     ls_next                 // a NUL, dropped, ends the LFs
        call    refill
        jnc     1b
        jmp     finish_dropped
2:      decw    %si
        jmp     ls_next
ls_nul:
        leaw    -1(%si), %ax
        cmpw    %bp, %ax
        jne     ls_next
        call    refill
        jnc     ls_next
        jmp     finish_dropped
ls_cr:
        movw    %bx, %di                // fewer than three bytes: dropped
        call    take_lf
        jnc     line_start
        jmp     finish

// ---- A comment line: passed over to its CR ----
comment:
        SCAN_LOW
        lodsb
        cmpb    $CR, %al
        je      cm_cr
        testb   %al, %al
        jz      cm_nul
        cmpb    $EOD, %al
        je      finish
        cmpb    $LF, %al
        jne     comment                 // a tab, say: ordinary
1:      lodsb                           // an LF: the LFs after it and one CR are data
        cmpb    $LF, %al
        je      1b
        cmpb    $CR, %al
        je      comment
        testb   %al, %al
        jnz     2f
        leaw    -1(%si), %ax
        cmpw    %bp, %ax
        jne     comment
        call    refill
        jnc     1b
        jmp     finish
2:      decw    %si
        jmp     comment
cm_nul:
        leaw    -1(%si), %ax
        cmpw    %bp, %ax
        jne     comment
        call    refill
        jnc     comment
        jmp     finish
cm_cr:
        call    take_lf
        jnc     line_start
        jmp     finish

// ---- A kept line: its runs of ordinary bytes copied out ----
kept:
        call    flush_if_full
kp_run:
        movw    %si, %dx
        SCAN_LOW_RUN
        movw    %si, %cx
        subw    %dx, %cx
        jz      kp_low
        call    put_run
kp_low:
        lodsb
        cmpb    $CR, %al
        je      kp_cr
        testb   %al, %al
        jz      kp_nul
        cmpb    $EOD, %al
        je      kp_end
        cmpb    $LF, %al
        je      kp_lf
        stosb                           // a tab, say: ordinary
        call    flush_if_full
        jmp     kp_run
kp_lf:                                  // the LFs after an LF and one CR are data
        stosb
kp_lf_after:
        call    flush_if_full
        lodsb
        cmpb    $LF, %al
        je      kp_lf
        cmpb    $CR, %al
        jne     1f
        stosb
        call    flush_if_full
        jmp     kp_run
1:      testb   %al, %al
        jnz     2f
        leaw    -1(%si), %ax
        cmpw    %bp, %ax
        jne     kp_run
        call    refill
        jnc     kp_lf_after
        jmp     kp_end
2:      decw    %si
        jmp     kp_run
kp_nul:
        leaw    -1(%si), %ax
        cmpw    %bp, %ax
        jne     kp_run
        call    refill
        jnc     kp_run
kp_end:
        movw    $(LF << 8 | CR), (%di)
        addw    $2, %di
        jmp     finish
kp_cr:
        movw    $(LF << 8 | CR), (%di)
        addw    $2, %di
        call    flush_if_full
        call    take_lf
        jnc     line_start
        jmp     finish

// The CX bytes from DX to the output, a block written whenever one fills.
put_run:
        pushw   %si
        movw    %dx, %si
1:      movw    $out_buffer + OUT_SIZE, %ax
        subw    %di, %ax                // the room left, never 0 here
        cmpw    %ax, %cx
        jae     2f
        rep movsb
        popw    %si
        ret
2:      subw    %ax, %cx
        xchgw   %ax, %cx
        rep movsb
        xchgw   %ax, %cx
        call    write_block
        movw    $out_buffer, %di
        jcxz    3f
        jmp     1b
3:      popw    %si
        ret

// After a CR: an LF right after it belongs to the line end (a NUL between
// would not be right after it). CF set when the data has ended.
take_lf:
        lodsb
        cmpb    $LF, %al
        je      2f
        testb   %al, %al
        jnz     1f
        leaw    -1(%si), %ax
        cmpw    %bp, %ax
        jne     1f
        call    refill
        jnc     take_lf
        ret
1:      decw    %si
2:      clc
        ret

// The next 512 bytes: SI at the first, BP past the last, a NUL there.
// CF set when there are none.
refill:
        pushw   %bx
        pushw   %cx
        pushw   %dx
        movb    $0x3F, %ah
        movw    in_handle, %bx
        movw    $IN_SIZE, %cx
        movw    $in_buffer, %dx
        int     $0x21
        jc      fail
        movw    %dx, %si
        movw    %dx, %bp
        addw    %ax, %bp
        movb    $0, (%bp)
        popw    %dx
        popw    %cx
        popw    %bx
        cmpw    $1, %ax                 // CF when 0 bytes came
        ret

// A full block out, the bytes past it moved to the block's start.
flush_if_full:
        cmpw    $out_buffer + OUT_SIZE, %di
        jb      1f
        pushw   %cx
        call    write_block
        pushw   %si
        movw    %di, %cx
        subw    $out_buffer + OUT_SIZE, %cx
        movw    $out_buffer + OUT_SIZE, %si
        movw    $out_buffer, %di
        rep movsb
        popw    %si
        popw    %cx
1:      ret

write_block:
        pushw   %bx
        pushw   %cx
        pushw   %dx
#ifdef TOOL_CALLS
        call    cut_output
#endif
        movb    $0x40, %ah
        movw    out_handle, %bx
        movw    $OUT_SIZE, %cx
        movw    $out_buffer, %dx
        int     $0x21
        jc      fail
        popw    %dx
        popw    %cx
        popw    %bx
        ret

// ---- The end of the data ----
finish_dropped:
        movw    %bx, %di                // the last line, under three bytes
finish:
        call    flush_if_full
#ifdef TOOL_CALLS
        call    cut_output
#endif
        movw    %di, %cx
        subw    $out_buffer, %cx
        jz      1f
        movb    $0x40, %ah
        movw    out_handle, %bx
        movw    $out_buffer, %dx
        int     $0x21
        jc      fail
1:      movb    $0x3E, %ah
        movw    out_handle, %bx
        int     $0x21
        movb    $0x3E, %ah
        movw    in_handle, %bx
        int     $0x21
#ifdef TOOL_CALLS
        // The tool's end: the screen set-up's vectors put back, the break
        // flag, the handlers' vectors.
        SAME_VECTOR 0x1C
        SAVE_VECTOR 0xEF, vector_scratch
        SAME_VECTOR 0x09
        SET_SAVED 0xEF, vector_ef
        SET_SAVED 0xF0, vector_f0
        movw    $0x3301, %ax
        movb    break_flag, %dl
        int     $0x21
        SET_SAVED 0x24, vector_24
        SET_SAVED 0x00, vector_00
        SET_SAVED 0x04, vector_04
#endif
        movw    $0x4C00, %ax
        int     $0x21

fail:
        movw    $0x4C01, %ax
        int     $0x21

#ifdef TOOL_CALLS
// The write of 0 bytes that cuts the output, before its first block.
cut_output:
        cmpb    $0, cut_pending
        je      1f
        movb    $0, cut_pending
        pushw   %ax
        pushw   %bx
        pushw   %cx
        movb    $0x40, %ah
        movw    out_handle, %bx
        xorw    %cx, %cx
        int     $0x21
        popw    %cx
        popw    %bx
        popw    %ax
1:      ret
#endif

out_name:
        .asciz  "STRIPPED.CFG"

        .bss
in_handle:
        .skip   2
out_handle:
        .skip   2
#ifdef TOOL_CALLS
vector_24:      .skip   4
vector_00:      .skip   4
vector_04:      .skip   4
vector_ef:      .skip   4
vector_f0:      .skip   4
vector_scratch: .skip   4
break_flag:     .skip   1
cut_pending:    .skip   1
directory:      .skip   64
#endif
        .balign 4
// Sixteen bytes past the input for the scan's looks beyond the NUL at BP.
in_buffer:
        .skip   IN_SIZE + 16
// Room past the block for a line's first three bytes and a CR LF.
out_buffer:
        .skip   OUT_SIZE + 8
