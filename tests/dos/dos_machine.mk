# ---- TANDIFEX.COM on DOSBox's own BIOS: screen, cursor and key prompt ----
# Included by the top Makefile. The helpers are small .COM programs of the
# tests, in 16-bit assembler: one sets the mode and the cursor, one writes
# the screen and the BIOS data area to a file, one types keys from the
# timer tick.
DOS_HELPERS_DIR := $(DOS_DIR)/helpers
DOS_HELPER_NAMES := SETSCR SCRDUMP KEYINJ
DOS_HELPERS := $(foreach h,$(DOS_HELPER_NAMES),$(DOS_HELPERS_DIR)/$(h).COM)

$(DOS_HELPERS_DIR)/%.COM: tests/dos/helpers/tail.inc
	@mkdir -p $(DOS_HELPERS_DIR)
	$(DOS_CXX) -m16 -c -I tests/dos/helpers tests/dos/helpers/$(shell echo $* | tr A-Z a-z).S \
	  -o $(DOS_HELPERS_DIR)/$*.o
	ld -m elf_i386 -Ttext=0x100 --oformat binary -e start -o $@ $(DOS_HELPERS_DIR)/$*.o

$(DOS_HELPERS_DIR)/SETSCR.COM: tests/dos/helpers/setscr.S
$(DOS_HELPERS_DIR)/SCRDUMP.COM: tests/dos/helpers/scrdump.S
$(DOS_HELPERS_DIR)/KEYINJ.COM: tests/dos/helpers/keyinj.S

.PHONY: test-dos-machine
test-dos-machine: build dos $(DOS_HELPERS)
	TANDIFEX_COM=$(abspath $(DOS_PROGRAM)) TANDIFEX_LINUX=$(abspath $(BUILD_DIR))/tandifex \
	  TANDIFEX_DOS_HELPERS=$(abspath $(DOS_HELPERS_DIR)) python3 tests/dos/machine_test.py

# make test-dos runs these too.
test-dos: test-dos-machine
