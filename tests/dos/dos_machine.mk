# ---- TANDIFEX.COM on DOSBox's own BIOS and UART: screen, keys, ports ----
# Included by the top Makefile. The helpers are small .COM programs of the
# tests, in 16-bit assembler, beside the other helpers in $(DOS_DIR): one
# sets the mode and the cursor, one writes the screen and the BIOS data area
# to a file, one types keys from the timer tick, one reads a UART back, one
# sets the BIOS's Ctrl-Break flag from the timer tick.
DOS_MACHINE_HELPERS := $(DOS_DIR)/SETSCR.COM $(DOS_DIR)/SCRDUMP.COM $(DOS_DIR)/KEYINJ.COM \
  $(DOS_DIR)/UARTREG.COM $(DOS_DIR)/BRKSET.COM
$(DOS_DIR)/SETSCR.COM: tests/dos/helpers/setscr.S tests/dos/helpers/tail.inc
$(DOS_DIR)/SCRDUMP.COM: tests/dos/helpers/scrdump.S tests/dos/helpers/tail.inc
$(DOS_DIR)/KEYINJ.COM: tests/dos/helpers/keyinj.S tests/dos/helpers/tail.inc
$(DOS_DIR)/UARTREG.COM: tests/dos/helpers/uartreg.S tests/dos/helpers/tail.inc
$(DOS_DIR)/BRKSET.COM: tests/dos/helpers/brkset.S tests/dos/helpers/tail.inc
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

# ---- The platform contract's cases on the DOS host: CONTRACT.COM ----------
# The table and its runner are plain data and code with no library
# (tests/support/contract_cases.*, contract_runner.*); CONTRACT.COM links
# them with the DOS host and a machine of its own (tests/dos/contract). A
# tree without the table says so and runs nothing.
CONTRACT_TABLE_DIR ?= tests
DOS_CONTRACT := $(DOS_DIR)/CONTRACT.COM
DOS_CONTRACT_OBJECTS := $(DOS_DIR)/obj/contract/contract_cases.o \
  $(DOS_DIR)/obj/contract/contract_runner.o $(DOS_DIR)/obj/contract/dos_contract_main.o \
  $(filter $(DOS_DIR)/obj/platform/dos/%,$(DOS_OBJECTS)) \
  $(DOS_DIR)/obj/startup.o $(DOS_DIR)/obj/uart_irq.o

$(DOS_DIR)/obj/contract/%.o: $(CONTRACT_TABLE_DIR)/support/%.cc
	@mkdir -p $(dir $@)
	$(DOS_CXX) $(DOS_CXXFLAGS) -I$(CONTRACT_TABLE_DIR) -MMD -MP -c $< -o $@

$(DOS_DIR)/obj/contract/dos_contract_main.o: tests/dos/contract/dos_contract_main.cc
	@mkdir -p $(dir $@)
	$(DOS_CXX) $(DOS_CXXFLAGS) -I$(CONTRACT_TABLE_DIR) -MMD -MP -c $< -o $@

# The headers each object was built from, so that a change to the seam or
# the table rebuilds CONTRACT.COM's own objects too.
-include $(DOS_CONTRACT_OBJECTS:.o=.d)

$(DOS_CONTRACT): $(DOS_CONTRACT_OBJECTS) $(DOS_HOST)/tandifex.ld
	ld -m elf_i386 -nostdlib --no-check-sections -T $(DOS_HOST)/tandifex.ld \
	  -Map $(DOS_DIR)/contract.map -o $@ $(DOS_CONTRACT_OBJECTS)

.PHONY: test-dos-contract
test-dos-contract:
	@if [ -f $(CONTRACT_TABLE_DIR)/support/contract_cases.cc ]; then \
	  $(MAKE) --no-print-directory $(DOS_CONTRACT) && \
	  TANDIFEX_CONTRACT=$(abspath $(DOS_CONTRACT)) python3 tests/dos/contract_test.py; \
	else echo "test-dos-contract: no contract table in $(CONTRACT_TABLE_DIR)/support: nothing run"; fi

test-dos: test-dos-contract
