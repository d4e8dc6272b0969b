# Front door: `make` builds, `make run` strips the bundled sample, `make test` runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build run test clean install package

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

clean:
	rm -rf $(BUILD_DIR) scratch
