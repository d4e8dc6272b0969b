# ---- DOS itself: TANDIFEX.COM from the same source, by Debian's g++ -m16 ----
# Included by the top Makefile. The tool's own code (stripper, io, frame) and
# the DOS host of src/platform/dos, compiled freestanding as 386 code for
# 16-bit segments and linked by our linker script with no library at all.
# The entry is the stripper's dos_main.cc, in place of main.cc.
DOS_DIR ?= build-dos
DOS_CXX ?= g++
DOS_HOST := src/platform/dos
DOS_CXXFLAGS := -std=c++20 -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti \
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic -fno-stack-protector \
  -mpreferred-stack-boundary=2 -fno-tree-loop-distribute-patterns \
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Isrc \
  $(if $(filter ON,$(WERROR)),-Werror)
# The line for a standard error apart from the screen is never written on
# DOS: its two sources give way to the stripper's no_error_line.cc.
DOS_LEFT_OUT := src/stripper/main.cc src/stripper/error_line_facts.cc src/frame/error_line.cc
DOS_SOURCES := $(filter-out $(DOS_LEFT_OUT),$(wildcard src/stripper/*.cc) \
  $(wildcard src/io/*.cc) $(wildcard src/frame/*.cc)) $(wildcard $(DOS_HOST)/*.cc)
DOS_OBJECTS := $(patsubst src/%.cc,$(DOS_DIR)/obj/%.o,$(DOS_SOURCES)) $(DOS_DIR)/obj/startup.o \
  $(DOS_DIR)/obj/uart_irq.o
DOS_PROGRAM := $(DOS_DIR)/TANDIFEX.COM
# -Os throughout but for the scanners, whose loops take every byte of a
# file: -O2 there, after the -Os (bench/RESULTS.md has the figures).
DOS_OPT :=
DOS_FAST ?= src/io/text_scan.cc
$(patsubst src/%.cc,$(DOS_DIR)/obj/%.o,$(DOS_FAST)): DOS_OPT := -O2

.PHONY: dos test-dos
dos: $(DOS_PROGRAM)

$(DOS_DIR)/obj/%.o: src/%.cc
	@mkdir -p $(dir $@)
	@echo "dos: $<"
	@$(DOS_CXX) $(DOS_CXXFLAGS) $(DOS_OPT) -MMD -MP -c $< -o $@

$(DOS_DIR)/obj/startup.o: $(DOS_HOST)/startup.S
	@mkdir -p $(dir $@)
	$(DOS_CXX) -m16 -c $< -o $@

$(DOS_DIR)/obj/uart_irq.o: $(DOS_HOST)/uart_irq.S
	@mkdir -p $(dir $@)
	@echo "dos: $<"
	@$(DOS_CXX) -m16 -c $< -o $@

# The linker script checks that code and data each fit their segment; the
# two overlap as addresses, being in two segments, which ld is told.
DOS_LINK := ld -m elf_i386 -nostdlib --no-check-sections
$(DOS_PROGRAM): $(DOS_OBJECTS) $(DOS_HOST)/tandifex.ld
	$(DOS_LINK) -T $(DOS_HOST)/tandifex.ld -Map $(DOS_DIR)/tandifex.map -o $@ $(DOS_OBJECTS)
	@echo "$@: $$(wc -c < $@) bytes"

-include $(DOS_OBJECTS:.o=.d)

# The tests' own DOS helpers: one raises critical errors (DOSBox never
# does), one leaves DOS short of memory.
DOS_HELPERS := $(DOS_DIR)/CRIT24.COM $(DOS_DIR)/HOLDMEM.COM
$(DOS_DIR)/CRIT24.COM: tests/e2e/dos/crit24.S
$(DOS_DIR)/HOLDMEM.COM: tests/e2e/dos/holdmem.S
$(DOS_HELPERS):
	@mkdir -p $(DOS_DIR)/obj
	$(DOS_CXX) -m16 -c $< -o $(DOS_DIR)/obj/$(basename $(notdir $<)).o
	ld -m elf_i386 -nostdlib -Ttext 0x100 -e _start --oformat binary -o $@ \
	  $(DOS_DIR)/obj/$(basename $(notdir $<)).o

# The tool with 4 KiB of stack kept instead of 8: less than the entry needs
# to start, so the tests see "Out of stack space" come from the real stack.
# The linker script takes the size only when it is defined before it.
DOS_SHORT_STACK := $(DOS_DIR)/SHORTSTK.COM
$(DOS_SHORT_STACK): $(DOS_OBJECTS) $(DOS_HOST)/tandifex.ld $(DOS_HOST)/dos.mk
	$(DOS_LINK) --defsym STACK_BYTES=0x1000 -T $(DOS_HOST)/tandifex.ld -o $@ $(DOS_OBJECTS)

# TANDIFEX.COM in headless DOSBox against the Linux build, case by case.
test-dos: build dos $(DOS_HELPERS) $(DOS_SHORT_STACK)
	TANDIFEX_COM=$(abspath $(DOS_PROGRAM)) TANDIFEX_LINUX=$(abspath $(BUILD_DIR))/tandifex \
	  TANDIFEX_DOS_HELPERS=$(abspath $(DOS_DIR)) python3 tests/e2e/dos/dos_e2e_test.py

# ---- make bench-dos: TANDIFEX.COM against bench/'s floor in DOSBox at a ----
# 386's pace, and the memory it needs; bench/RESULTS.md says how it counts.
# FLOORDOS.COM is the floor built to make the tool's DOS calls as well.
DOS_BENCH_PROGRAMS := $(DOS_DIR)/bench/FLOOR.COM $(DOS_DIR)/bench/FLOORDOS.COM \
  $(DOS_DIR)/bench/TICKS.COM $(DOS_DIR)/bench/EMPTY.COM
$(DOS_DIR)/bench/FLOOR.COM: bench/dos_floor.S
$(DOS_DIR)/bench/FLOORDOS.COM: bench/dos_floor.S
$(DOS_DIR)/bench/FLOORDOS.COM: DOS_BENCH_DEFINES := -DTOOL_CALLS
$(DOS_DIR)/bench/TICKS.COM: bench/dos_ticks.S
$(DOS_DIR)/bench/EMPTY.COM: bench/dos_empty.S
$(DOS_BENCH_PROGRAMS):
	@mkdir -p $(DOS_DIR)/bench
	$(DOS_CXX) -m16 $(DOS_BENCH_DEFINES) -c $< -o $(basename $@).o
	ld -m elf_i386 -nostdlib -Ttext 0x100 -e _start --oformat binary -o $@ $(basename $@).o

.PHONY: bench-dos
bench-dos: build dos $(DOS_DIR)/HOLDMEM.COM $(DOS_BENCH_PROGRAMS)
	TANDIFEX_COM=$(DOS_PROGRAM) FLOOR_COM=$(DOS_DIR)/bench/FLOOR.COM \
	  FLOORDOS_COM=$(DOS_DIR)/bench/FLOORDOS.COM TICKS_COM=$(DOS_DIR)/bench/TICKS.COM EMPTY_COM=$(DOS_DIR)/bench/EMPTY.COM \
	  HOLDMEM_COM=$(DOS_DIR)/HOLDMEM.COM TANDIFEX_LINUX=$(BUILD_DIR)/tandifex \
	  BENCH_DOS_DIR=$(DOS_DIR)/bench/work python3 bench/dos_bench.py
