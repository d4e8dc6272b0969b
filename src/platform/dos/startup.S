// The start of TANDIFEX.COM and the few pieces that the compiled code cannot
// say in C++: the calls of DOS and BIOS interrupts, far memory, and the
// program's own interrupt handlers.
//
// DOS loads the program as a .COM: the program segment prefix at offset 0 of
// one segment, the file from 100h on, and CS = DS = ES = SS = that segment.
// The code stays there (so CS is the prefix, as INT 20h wants). Its data,
// heap and stack get a 64 KiB segment of their own, right after the code:
// the linker script lays the data image out at offset 0 of that segment.
//
// Everything up to the 386 check is 8086 code. The compiled C++ is 386 code
// in 16-bit segments (g++ -m16): it calls and returns with 32-bit return
// addresses (calll/retl) and keeps EBX, ESI, EDI and EBP whole across calls,
// so every call of DOS or the BIOS below saves all 32-bit registers around
// the interrupt, which keeps only their lower halves.

#define CR 13
#define LF 10

        .code16
        .section .startup, "ax"
        .globl  _start
_start:
        cld
        // The DOS version steps come first, as on every host. DOS 1 knows
        // no exit code: INT 20h, which needs CS = the prefix, as here.
        movb    $0x30, %ah
        int     $0x21
        cmpb    $2, %al
        jae     1f
        int     $0x20
1:      movw    %ax, %cs:dos_version_word
        jne     2f                      // major above 2
        cmpb    $10, %ah
        jae     2f
        movw    $requires_dos, %si
        jmp     startup_failure

        // A 386 or later. An 8086 keeps FLAGS bits 12 to 15 set; a 286 in
        // real mode keeps them clear; a 386 lets them be changed.
2:      pushf
        popw    %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      not_386
        pushf
        popw    %ax
        orw     $0xF000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        testw   $0xF000, %ax
        jz      not_386

        // From here on, 386 instructions. The data segment follows the code;
        // PSP:0002 is the first segment past the memory DOS gave us.
        movw    %cs, %ax
        addw    $__code_paragraphs, %ax
        movw    %ax, %cs:data_segment_word
        movw    %cs:2, %dx
        subw    %ax, %dx                // paragraphs from the data segment on
        jbe     no_memory
        movl    $0x10000, %ecx          // the stack's top: the segment's end ...
        cmpw    $0x1000, %dx
        jae     3f
        movzwl  %dx, %ecx               // ... or the end of what DOS gave
        shll    $4, %ecx
3:      cmpl    $__least_data_top, %ecx
        jb      no_memory

        cli
        movw    %ax, %ss
        movl    %ecx, %esp
        subl    $2, %esp                // SP = FFFEh at most, as DOS leaves it
        sti
        movw    %ax, %ds
        movw    %ax, %es
        movl    %ecx, %ebp

        // The bss is zero, then the host learns its memory, then the static
        // constructors run.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %cs, dos_prefix_segment
        movl    %ebp, dos_data_top
        movw    $__init_array_start, %si
4:      cmpw    $__init_array_end, %si
        jae     5f
        pushw   %si
        calll   *(%si)
        popw    %si
        addw    $4, %si
        jmp     4b
5:      calll   dos_main                // never returns
        hlt

not_386:
        movw    $requires_386, %si
        // fall through

        // A start-up failure's report: CR LF, the text, CR LF, each byte by
        // function 06h, then exit status 255. 8086 code, DS = the prefix.
startup_failure:
        call    write_crlf
6:      lodsb
        testb   %al, %al
        jz      7f
        movb    %al, %dl
        movb    $0x06, %ah
        int     $0x21
        jmp     6b
7:      call    write_crlf
        movw    $0x4CFF, %ax
        int     $0x21

no_memory:
        movw    %cs, %ax                // the prefix's segment for the text
        movw    %ax, %ds
        movw    $out_of_memory, %si
        jmp     startup_failure

write_crlf:
        movb    $0x06, %ah
        movb    $CR, %dl
        int     $0x21
        movb    $0x06, %ah
        movb    $LF, %dl
        int     $0x21
        ret

// The texts of the start-up failures that come before any C++ can run; the
// frame's message table holds the same texts for the other hosts.
requires_dos:   .asciz  "Requires DOS 2.10 or later"
requires_386:   .asciz  "Requires a 386 or later"
out_of_memory:  .asciz  "Out of memory"

// Kept in the code segment, where the interrupt handlers can find them
// whatever DS holds when they are entered.
        .globl  data_segment_word, dos_version_word
data_segment_word:      .word 0
dos_version_word:       .word 0         // AL major, AH minor of 30h

// ---- Calls of DOS and the BIOS ------------------------------------------
//
// void dos_int21(DosRegisters* regs), void bios_int10(DosRegisters* regs):
// loads AX, BX, CX, DX, SI, DI, DS and ES from *regs, calls the interrupt
// and stores them back with FLAGS. All 32-bit registers come back as they
// were; the direction flag is clear again.
//
// DosRegisters: ax 0, bx 2, cx 4, dx 6, si 8, di 10, ds 12, es 14, flags 16.

.macro INTERRUPT_CALL name, vector
        .globl  \name
\name:
        pushal
        pushw   %ds
        pushw   %es
        movw    40(%esp), %bp           // 32 + 4 for the saved, 4 for the return
        pushw   %bp
        movw    0(%bp), %ax
        movw    2(%bp), %bx
        movw    4(%bp), %cx
        movw    6(%bp), %dx
        movw    8(%bp), %si
        movw    10(%bp), %di
        movw    14(%bp), %es
        movw    12(%bp), %ds            // last: BP addresses through SS
        int     $\vector
        pushf
        pushw   %bp
        movw    %sp, %bp
        movw    4(%bp), %bp             // the pointer to *regs again
        movw    %ax, 0(%bp)
        movw    %bx, 2(%bp)
        movw    %cx, 4(%bp)
        movw    %dx, 6(%bp)
        movw    %si, 8(%bp)
        movw    %di, 10(%bp)
        movw    %ds, 12(%bp)
        movw    %es, 14(%bp)
        popw    %ax                     // BP as the interrupt left it
        popw    %ax
        movw    %ax, 16(%bp)
        popw    %ax                     // the pointer
        popw    %es
        popw    %ds
        popal
        cld
        retl
.endm

        .text
        INTERRUPT_CALL dos_int21, 0x21
        INTERRUPT_CALL bios_int10, 0x10

// The registers the compiled code keeps across a call, whole, around an
// interrupt that need keep only their lower halves; the direction flag is
// clear again after.
.macro SAVE_KEPT
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushl   %ebp
.endm
.macro RESTORE_KEPT
        popl    %ebp
        popl    %edi
        popl    %esi
        popl    %ebx
        cld
.endm

// uint32_t dos_transfer(uint32_t function_and_handle, uint32_t count,
// uint32_t offset), regparm(3): a read (3Fh) or write (40h) of the data
// segment's bytes, the call of every 512 bytes, with no register block.
// EAX: AH the function, AL 0, the high word the handle; EDX the count;
// ECX the offset. DS is the data segment already; SI and DI go as 0, as
// from a block. Answers AX in the low word, the carry in bit 16. EBX, ESI,
// EDI and EBP come back whole, as the compiled code keeps them.
        .globl  dos_transfer
dos_transfer:
        SAVE_KEPT
        movl    %eax, %ebx
        shrl    $16, %ebx
        xchgl   %ecx, %edx
        xorw    %si, %si
        xorw    %di, %di
        int     $0x21
        movzwl  %ax, %eax
        jnc     1f
        orl     $0x10000, %eax
1:      RESTORE_KEPT
        retl

// uint32_t dos_get_vector(uint32_t number), regparm(3): INT 21h 35h for
// vector AL; answers ES:BX as ES in the high word, BX in the low.
        .globl  dos_get_vector
dos_get_vector:
        SAVE_KEPT
        pushw   %es
        movb    $0x35, %ah
        int     $0x21
        movw    %es, %ax
        shll    $16, %eax
        movw    %bx, %ax
        popw    %es
        RESTORE_KEPT
        retl

// void dos_set_vector(uint32_t number, uint32_t address), regparm(3):
// INT 21h 25h for vector AL, DS:DX the address (EDX: segment in the high
// word, offset in the low).
        .globl  dos_set_vector
dos_set_vector:
        SAVE_KEPT
        pushw   %ds
        movb    $0x25, %ah
        movl    %edx, %ecx
        shrl    $16, %ecx
        movw    %cx, %ds
        int     $0x21
        popw    %ds
        RESTORE_KEPT
        retl

// ---- Far memory ---------------------------------------------------------
// The compiled code takes ES = DS for granted, so each of these saves ES.
// Arguments are 32-bit stack slots; only EAX, ECX and EDX are used.

        .globl  far_read_word, far_read_dword, far_write_word, far_write_dword
// uint16_t far_read_word(uint16_t segment, uint16_t offset)
far_read_word:
        pushw   %es
        movw    6(%esp), %es
        movzwl  10(%esp), %ecx
        movzwl  %es:(%ecx), %eax
        popw    %es
        retl

// uint32_t far_read_dword(uint16_t segment, uint16_t offset)
far_read_dword:
        pushw   %es
        movw    6(%esp), %es
        movzwl  10(%esp), %ecx
        movl    %es:(%ecx), %eax
        popw    %es
        retl

// void far_write_word(uint16_t segment, uint16_t offset, uint16_t value)
far_write_word:
        pushw   %es
        movw    6(%esp), %es
        movzwl  10(%esp), %ecx
        movw    14(%esp), %ax
        movw    %ax, %es:(%ecx)
        popw    %es
        retl

// void far_write_dword(uint16_t segment, uint16_t offset, uint32_t value)
far_write_dword:
        pushw   %es
        movw    6(%esp), %es
        movzwl  10(%esp), %ecx
        movl    14(%esp), %eax
        movl    %eax, %es:(%ecx)
        popw    %es
        retl

// ---- The program's own interrupt handlers ------------------------------
// The linker script puts each at the offset the frame installs it by.

// INT 24h, DOS's critical error. AH bit 7 is set for a failure that is not
// a disk's, BP:SI is the device's header, the low byte of DI the error.
// The handler records the error for the interrupted call's wrapper, which
// answers it as a critical error. DOS never asks the user anything:
//   - from DOS 3.1 on the handler answers Fail (AL = 3), and DOS returns
//     from the interrupted call with the carry set;
//   - DOS 2.10 to 3.0 know no Fail, so the handler leaves DOS's frame
//     itself: it drops DOS's return, takes back the registers the program
//     had at its INT 21h and returns to the program with the carry set.
//     DOS stays in its call until the next one above 0Ch, which the
//     program's next file call is.
        .section .handler.critical, "ax"
        .globl  critical_error_handler
critical_error_handler:
        jmp     critical_error_body     // the next handler stands 40h on

        .text
critical_error_body:
        pushw   %ds
        pushw   %bx
        movw    %cs:data_segment_word, %bx
        movw    %bx, %ds
        movw    %di, dos_critical_code
        movb    %ah, dos_critical_origin
        movw    %ds, %bx                // keep DS: the header is at BP:SI
        movw    %bp, %ds
        movw    4(%si), %bx             // the device's attribute word
        pushw   %bx
        movw    %cs:data_segment_word, %bx
        movw    %bx, %ds
        popw    %bx
        movw    %bx, dos_critical_attributes
        movb    $1, dos_critical_pending
        popw    %bx
        popw    %ds
        cmpb    $3, %cs:dos_version_word        // the major version
        ja      2f
        jb      1f
        cmpb    $10, %cs:dos_version_word+1     // the minor
        jb      1f
2:      movb    $3, %al                 // Fail
        iret
1:      addw    $6, %sp                 // DOS's own return
        popw    %ax
        popw    %bx
        popw    %cx
        popw    %dx
        popw    %si
        popw    %di
        popw    %bp
        popw    %ds
        popw    %es
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)              // the carry in the program's FLAGS
        popw    %bp
        iret

// INT 00h and INT 04h: a divide or an overflow fault in the program's own
// code, where SS is its data segment. No step of the tool does arithmetic
// that can fault; should one ever, the host ends the run as an internal
// failure.
        .section .handler.divide, "ax"
divide_fault_handler:
        movw    %cs:data_segment_word, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        pushl   $0x00
        calll   dos_processor_fault
        hlt

        .section .handler.overflow, "ax"
overflow_fault_handler:
        movw    %cs:data_segment_word, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        pushl   $0x04
        calll   dos_processor_fault
        hlt
