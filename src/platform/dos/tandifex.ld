/* TANDIFEX.COM: the code in the program segment prefix's segment from 100h
   on, then the data image, which the start-up addresses as a segment of its
   own from offset 0. The stack and the heap share the rest of that segment.
   No object of the C or C++ run-time libraries is linked: the DOS host
   brings its own. */
OUTPUT_FORMAT(binary)
ENTRY(_start)

/* The least stack the program runs in, and the least heap on top of the
   data: a 32,767-byte line, two 512-byte channel buffers, and what the
   channel records, names and the frame take. The stack is guarded at run
   time as well (dos_heap.cc, and the frame's look at the stack's room);
   these only make a start-up that could never succeed fail at once. A
   build may give its own STACK_BYTES (--defsym): the tests link one with
   too little stack for the entry to start. */
STACK_BYTES = DEFINED(STACK_BYTES) ? STACK_BYTES : 0x2000;
LEAST_HEAP_BYTES = 0x9000;

SECTIONS
{
  .text 0x100 : {
    KEEP(*(.startup))
    /* The frame installs its handlers at these offsets of its segment. */
    . = 0x400 - 0x100;
    KEEP(*(.handler.critical))
    . = 0x440 - 0x100;
    KEEP(*(.handler.divide))
    . = 0x460 - 0x100;
    KEEP(*(.handler.overflow))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_end = .;
  __code_paragraphs = __code_end >> 4;

  .data 0 : AT(__code_end) {
    /* Nothing stands at offset 0: its address would be the null pointer,
       and a string found there would read as not found. */
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    . = ALIGN(16);
  }
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __least_data_top = __bss_end + LEAST_HEAP_BYTES + STACK_BYTES;
  __stack_bytes = STACK_BYTES;

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.* .dtors)
    *(.gnu.* ) *(.debug*) *(.group)
  }
}

/* DOSBox lets an offset run past FFFFh, where a 386 faults: each segment's
   fit is checked here instead. */
ASSERT(__code_end <= 0x10000, "TANDIFEX.COM: the code does not fit its 64 KiB segment")
ASSERT(__least_data_top <= 0x10000,
       "TANDIFEX.COM: data, least heap and stack do not fit their 64 KiB segment")
ASSERT(__code_end + SIZEOF(.data) <= 0xFF00, "TANDIFEX.COM: the file is too big for a .COM")
