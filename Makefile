# Front door: `make` builds, `make run` strips the bundled sample, `make test` runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build run test clean install package test-sanitize fuzz bench

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Strips a scratch copy of the sample, so examples/ itself never changes.
run: build
	rm -rf scratch && mkdir -p scratch && cp examples/lynx386.cfg scratch/
	cd scratch && ../$(BUILD_DIR)/tandifex lynx386.cfg; echo "exit status: $$?"
	@echo "before: $$(wc -c < scratch/lynx386.cfg) bytes  scratch/lynx386.cfg"
	@echo "after:  $$(wc -c < scratch/stripped.cfg) bytes  scratch/stripped.cfg"

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The binary and the manual page under $(DESTDIR)$(PREFIX).
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A Debian package of the same files, made in $(BUILD_DIR).
package: build
	cd $(BUILD_DIR) && cpack

# ---- The test suite under AddressSanitizer and UndefinedBehaviorSanitizer ----
SANITIZE_DIR ?= build-asan
test-sanitize:
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDIFEX_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# ---- Fuzz targets: clang and libFuzzer, each run for FUZZ_SECONDS ----
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DTANDIFEX_FUZZ=ON -DTANDIFEX_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	BUILD_DIR=$(FUZZ_DIR) FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run_fuzz.sh

# ---- Speed and memory against the C limit, grep and cat: a Release build of ----
# its own, on inputs of BENCH_SIZE_MB MiB (default 1024) made in a scratch
# folder; the table goes to bench/RESULTS.md at the default size, otherwise to
# $(BENCH_DIR)/RESULTS-<size>MiB.md.
BENCH_DIR ?= build-bench
bench:
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DTANDIFEX_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS) --target tandifex
	$(CC) -O2 -o $(BENCH_DIR)/limit bench/limit.c
	BENCH_DIR=$(BENCH_DIR) TANDIFEX=$(BENCH_DIR)/tandifex LIMIT=$(BENCH_DIR)/limit python3 bench/bench.py

clean:
	rm -rf $(BUILD_DIR) scratch
