# Thin front end over CMake.  `make test` is what CI runs.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps build test test-sanitize install bench format clean

all: build

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DKOX_WERROR=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(BUILD)-asan -DKOX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
	    -DKOX_SANITIZE="address;undefined" $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j$(JOBS)
# The interruption test makes fewer trials there: each instrumented run is
# several times slower, and the plain run makes all 30.
	ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp KOX_INTERRUPT_TRIALS=6 \
	    ctest --test-dir $(BUILD)-asan -j$(JOBS) --output-on-failure

install: build
	cmake --install $(BUILD)

bench: build
	./bench/run

# clang-format over every C++ file (the suite fails on one it would change).
format:
	git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-asan
