# Thin front end over CMake.  `make test` is what CI runs.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# `make install STATIC=1` links kox statically (the package never is).
STATIC ?=

.PHONY: all deps build test test-sanitize install uninstall deb bench format clean

all: build

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DKOX_WERROR=ON -DKOX_TESTS=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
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

# Only the program, its catalogues and its manual: no test is built and no
# test tool installed.
install:
	./scripts/install-deps --build
	cmake -S . -B $(BUILD) -DKOX_WERROR=ON -DKOX_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	    -DKOX_STATIC_LIBS=$(if $(STATIC),ON,OFF) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target kox catalogues docs
	KOX_INSTALL_DIRS_RECORD=$(abspath $(BUILD))/installed-dirs.txt cmake --install $(BUILD)
	{ cat $(BUILD)/install_manifest.txt; echo; } >> $(BUILD)/installed-files.txt

# Removes exactly what `make install` put there (recorded in
# BUILD/installed-files.txt and BUILD/installed-dirs.txt).
uninstall:
	./scripts/uninstall $(BUILD)

# The Debian package, from a tree of its own configured for /usr:
# BUILD-deb/kox_VERSION_ARCH.deb.
deb:
	./scripts/install-deps --package
	cmake -S . -B $(BUILD)-deb -DKOX_WERROR=ON -DKOX_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_INSTALL_PREFIX=/usr -DKOX_STATIC_LIBS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-deb -j$(JOBS) --target kox catalogues docs
	cd $(BUILD)-deb && cpack -G DEB

bench: build
	./bench/run

# clang-format over every C++ file (the suite fails on one it would change).
format:
	git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-deb
