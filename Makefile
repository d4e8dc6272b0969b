# Front door: `make` builds the tool, `make run` strips the bundled sample,
# `make test` builds and runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Warnings are errors here and in CI; a plain CMake build (a packager's) has
# them off. `make WERROR=OFF` after `make clean` for a compiler we have not met.
WERROR ?= ON
RUN_DIR ?= scratch

.PHONY: all build run test clean install package test-sanitize fuzz bench

all: build

# Written only when configuring succeeded: a configure that failed is tried
# again by the next make, from a clean cache.
CONFIGURED := $(BUILD_DIR)/.configured
$(CONFIGURED):
	@rm -f $@
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DTANDIFEX_WERROR=$(WERROR) $(CMAKE_FLAGS) \
	  || { rm -rf $(BUILD_DIR)/CMakeCache.txt $(BUILD_DIR)/CMakeFiles; exit 1; }
	@touch $@

# The tool only (with its gzipped manual page), in seconds; no test is built.
build: $(CONFIGURED)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tandifex

# Strips a scratch copy of the sample, so examples/ itself never changes.
run: build
	rm -rf $(RUN_DIR) && mkdir -p $(RUN_DIR) && cp examples/lynx386.cfg $(RUN_DIR)/
	cd $(RUN_DIR) && $(abspath $(BUILD_DIR))/tandifex lynx386.cfg; echo "exit status: $$?"
	@echo "before: $$(wc -c < $(RUN_DIR)/lynx386.cfg) bytes  $(RUN_DIR)/lynx386.cfg"
	@echo "after:  $$(wc -c < $(RUN_DIR)/stripped.cfg) bytes  $(RUN_DIR)/stripped.cfg"

# Everything, then every test; a skipped test is listed with its reason.
# Without GoogleTest the build has no tests: configure once more in case it
# has been installed since, else say what to install.
test: $(CONFIGURED)
	@if [ -f $(BUILD_DIR)/tests-unavailable ]; then cmake $(BUILD_DIR) >/dev/null 2>&1; fi
	@if [ -f $(BUILD_DIR)/tests-unavailable ]; then cat $(BUILD_DIR)/tests-unavailable >&2; exit 1; fi
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS); status=$$?; \
	  $(CURDIR)/tests/show_skips.sh .; exit $$status

# The binary, the manual page, the licence and the changelog under
# $(DESTDIR)$(PREFIX).
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A Debian package of the same files, made in $(BUILD_DIR).
package: build
	cd $(BUILD_DIR) && cpack

# ---- The test suite under AddressSanitizer and UndefinedBehaviorSanitizer ----
SANITIZE_DIR ?= build-asan
test-sanitize:
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDIFEX_SANITIZE=ON \
	  -DTANDIFEX_WERROR=$(WERROR)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS); status=$$?; \
	  $(CURDIR)/tests/show_skips.sh .; exit $$status

# ---- Fuzz targets: clang and libFuzzer, each run for FUZZ_SECONDS ----
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DTANDIFEX_FUZZ=ON -DTANDIFEX_TESTS=OFF -DTANDIFEX_WERROR=$(WERROR)
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	BUILD_DIR=$(FUZZ_DIR) FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run_fuzz.sh

# ---- Speed and memory against the C limit, grep and cat: the binary users ----
# get ($(BUILD_DIR)/tandifex, the release build that `make install` and the
# package take, hardened as they have it), on inputs of BENCH_SIZE_MB MiB
# (default 512) made in a scratch folder; the table goes to bench/RESULTS.md
# at the default size, otherwise to $(BENCH_DIR)/RESULTS-<size>MiB.md.
BENCH_DIR ?= build-bench
bench: build
	mkdir -p $(BENCH_DIR)
	$(CC) -O2 -o $(BENCH_DIR)/limit bench/limit.c
	$(CC) -O2 -o $(BENCH_DIR)/floor bench/floor.c
	BENCH_DIR=$(BENCH_DIR) TANDIFEX=$(BUILD_DIR)/tandifex LIMIT=$(BENCH_DIR)/limit \
	  FLOOR=$(BENCH_DIR)/floor python3 bench/bench.py

clean:
	rm -rf $(BUILD_DIR) $(RUN_DIR)

# ---- Windows: tandifex.exe cross-built with MinGW-w64, tested under wine ----
WINDOWS_DIR ?= build-windows
WINDOWS_CMAKE = cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTANDIFEX_WERROR=$(WERROR)
.PHONY: windows test-windows package-windows
windows:
	$(WINDOWS_CMAKE)
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target tandifex

# The unit tests built for Windows and run under wine, then the .exe end to
# end under wine against the Linux build's output.
test-windows: build
	$(WINDOWS_CMAKE)
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	test -f $(WINDOWS_DIR)/tests/tandifex_unit_tests.exe
	tests/e2e/windows/run_wine_tests.sh $(WINDOWS_DIR) $(BUILD_DIR)

# tandifex.exe, the README for cmd.exe users (doc/windows-readme.txt), LICENSE
# (where the tree has one) and the manual page as text, all text in CR LF, in
# $(WINDOWS_DIR)/tandifex-windows.zip.
WINDOWS_PACKAGE = $(WINDOWS_DIR)/package
package-windows: windows
	rm -rf $(WINDOWS_PACKAGE) $(WINDOWS_DIR)/tandifex-windows.zip
	mkdir -p $(WINDOWS_PACKAGE)
	cp $(WINDOWS_DIR)/tandifex.exe $(WINDOWS_PACKAGE)/
	sed 's/$$/\r/' doc/windows-readme.txt > $(WINDOWS_PACKAGE)/README.txt
	if [ -f LICENSE ]; then sed 's/$$/\r/' LICENSE > $(WINDOWS_PACKAGE)/LICENSE.txt; \
	else echo "package-windows: no LICENSE in the tree, left out"; fi
	groff -man -Tascii man/tandifex.1 2>/dev/null | col -bx | sed 's/$$/\r/' \
	  > $(WINDOWS_PACKAGE)/tandifex.txt
	cd $(WINDOWS_PACKAGE) && python3 -m zipfile -c ../tandifex-windows.zip *
	@python3 -m zipfile -l $(WINDOWS_DIR)/tandifex-windows.zip

include src/platform/dos/dos.mk

# ---- DOS: TANDIFEX.ZIP, a FreeDOS package of TANDIFEX.COM ----------------
# APPINFO\TANDIFEX.LSM (packaging/dos/tandifex.lsm.in, with the version and
# date of CHANGELOG's newest entry), BIN\TANDIFEX.COM, and in DOC\TANDIFEX\
# the README for DOS users (doc/dos-readme.txt), the licence and the manual
# page as text: 8.3 names in capitals, text in CR LF, every file deflated.
# Then checked as FreeDOS and a DOS user meet it, and installed under a
# %DOSDIR% in DOSBox, where the program is run through the PATH against the
# Linux build.
DOS_PACKAGE = $(DOS_DIR)/package
DOS_ZIP = $(DOS_DIR)/TANDIFEX.ZIP
DOS_PACKAGE_DOCS = $(DOS_PACKAGE)/DOC/TANDIFEX
.PHONY: package-dos
package-dos: build dos
	rm -rf $(DOS_PACKAGE) $(DOS_ZIP)
	mkdir -p $(DOS_PACKAGE)/BIN $(DOS_PACKAGE_DOCS)
	cp $(DOS_PROGRAM) $(DOS_PACKAGE)/BIN/TANDIFEX.COM
	sed 's/$$/\r/' doc/dos-readme.txt > $(DOS_PACKAGE_DOCS)/README.TXT
	sed 's/$$/\r/' LICENSE > $(DOS_PACKAGE_DOCS)/LICENSE.TXT
	MANWIDTH=78 groff -man -Tascii -rLL=78n man/tandifex.1 2>/dev/null | col -bx | sed 's/$$/\r/' \
	  > $(DOS_PACKAGE_DOCS)/TANDIFEX.TXT
	python3 packaging/dos/make_package.py $(DOS_PACKAGE) $(DOS_ZIP)
	python3 tests/dos/check_package.py $(DOS_ZIP) $(DOS_PROGRAM)
	TANDIFEX_COM=$(abspath $(DOS_PROGRAM)) TANDIFEX_LINUX=$(abspath $(BUILD_DIR))/tandifex \
	  TANDIFEX_DOS_HELPERS=$(abspath $(DOS_DIR)) python3 tests/dos/package_install_test.py $(DOS_ZIP)
	@python3 -m zipfile -l $(DOS_ZIP)
include tests/dos/dos_machine.mk
