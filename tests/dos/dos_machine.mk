# ---- TANDIFEX.COM on DOSBox's own BIOS: screen, cursor and key prompt ----
# Included by the top Makefile. The helpers are small .COM programs of the
# tests, in 16-bit assembler, beside the other helpers in $(DOS_DIR): one
# sets the mode and the cursor, one writes the screen and the BIOS data area
# to a file, one types keys from the timer tick.
DOS_MACHINE_HELPERS := $(DOS_DIR)/SETSCR.COM $(DOS_DIR)/SCRDUMP.COM $(DOS_DIR)/KEYINJ.COM \
  $(DOS_DIR)/UARTREG.COM
$(DOS_DIR)/SETSCR.COM: tests/dos/helpers/setscr.S tests/dos/helpers/tail.inc
$(DOS_DIR)/SCRDUMP.COM: tests/dos/helpers/scrdump.S tests/dos/helpers/tail.inc
$(DOS_DIR)/KEYINJ.COM: tests/dos/helpers/keyinj.S tests/dos/helpers/tail.inc
$(DOS_DIR)/UARTREG.COM: tests/dos/helpers/uartreg.S tests/dos/helpers/tail.inc
$(DOS_MACHINE_HELPERS):
	@mkdir -p $(DOS_DIR)/obj
	$(DOS_CXX) -m16 -c -I tests/dos/helpers $< -o $(DOS_DIR)/obj/$(basename $(notdir $<)).o
	ld -m elf_i386 -nostdlib -Ttext 0x100 -e start --oformat binary -o $@ \
	  $(DOS_DIR)/obj/$(basename $(notdir $<)).o

.PHONY: test-dos-machine
test-dos-machine: build dos $(DOS_MACHINE_HELPERS)
	TANDIFEX_COM=$(abspath $(DOS_PROGRAM)) TANDIFEX_LINUX=$(abspath $(BUILD_DIR))/tandifex \
	  TANDIFEX_DOS_HELPERS=$(abspath $(DOS_DIR)) python3 tests/dos/machine_test.py

# make test-dos runs these too.
test-dos: test-dos-machine
