// The serial port's receive interrupt. It runs whatever DS and ES the
// interrupted code had (DOS, the BIOS, a resident program), so it takes
// the data segment from the code segment's copy, and the ring's segment
// from the port's record there. Every byte the UART holds goes into the
// ring while there is room; past that, and on an overrun the UART reports,
// the loss is recorded for the next read to report.
        .code16
        .text
        .globl  uart_receive_interrupt
uart_receive_interrupt:
        pushw   %ax
        pushw   %bx
        pushw   %dx
        pushw   %ds
        pushw   %es
        movw    %cs:data_segment_word, %ax
        movw    %ax, %ds
        movw    uart_ring_segment, %ax
        movw    %ax, %es
1:      movw    uart_base, %dx
        addw    $5, %dx                 // line status
        inb     %dx, %al
        testb   $0x02, %al              // overrun: a byte was lost in the UART
        jz      2f
        movb    $1, uart_ring_overrun
2:      testb   $0x01, %al              // data ready
        jz      4f
        movw    uart_base, %dx
        inb     %dx, %al
        movw    uart_ring_count, %bx
        cmpw    uart_ring_size, %bx
        jb      3f
        movb    $1, uart_ring_overrun
        jmp     1b
3:      movw    uart_ring_tail, %bx
        movb    %al, %es:(%bx)
        incw    %bx
        cmpw    uart_ring_size, %bx
        jb      5f
        xorw    %bx, %bx
5:      movw    %bx, uart_ring_tail
        incw    uart_ring_count
        jmp     1b
4:      movw    uart_base, %dx          // read the cause, which clears it
        addw    $2, %dx
        inb     %dx, %al
        movb    $0x20, %al              // end of interrupt
        outb    %al, $0x20
        popw    %es
        popw    %ds
        popw    %dx
        popw    %bx
        popw    %ax
        iret
