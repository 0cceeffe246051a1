# Front door: `make`, `make test`, `make test-asan`, `make demo`, `make fuzz`,
# `make install`, `make deb`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
# The builds' own makes (cmake --build) inherit this: no "Entering
# directory" line for each of their steps.
MAKEFLAGS += --no-print-directory

.PHONY: all build test test-asan demo fuzz clean

all: build

# The Debian packages each target needs (tools/build_deps.sh): installed when
# missing and run as root, otherwise the apt-get line is shown and make stops.
DEPS = @bash tools/build_deps.sh --install

# The programs, the demo's helper and the manual pages only (the target
# `programs`): the test suites build with `make test` (most of the build time).
build:
	$(DEPS) build
	@$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(CMAKE) --build build -j $(JOBS) --target programs

test:
	$(DEPS) build test
	@$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILLON_TESTS=ON >/dev/null
	@$(CMAKE) --build build -j $(JOBS)
	@cd build && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(DEPS) build test
	@$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_TESTS=ON >/dev/null
	@$(CMAKE) --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

demo: build
	@bash tools/demo.sh

# libFuzzer targets (fuzz/), built with clang in build-fuzz and run side by
# side for FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++
fuzz:
	@$(CMAKE) -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) >/dev/null
	@$(CMAKE) --build build-fuzz -j $(JOBS)
	@bash fuzz/run.sh $(FUZZ_SECONDS)

clean: clean-bench
	rm -rf build build-asan build-fuzz

# Installation: both programs, stripped, to PREFIX/bin, both manual pages to
# PREFIX/share/man/man1, the licence to PREFIX/share/doc/quillon/copyright;
# DESTDIR puts the tree under a staging root.
# `make deb` builds build/quillon_VERSION_ARCH.deb (CPack, installs to /usr).
PREFIX ?= /usr/local
.PHONY: install deb
install: build
	@DESTDIR="$(DESTDIR)" $(CMAKE) --install build --prefix "$(PREFIX)" --strip

deb: build
	$(DEPS) deb
	@cd build && cpack -G DEB

# Benchmarks against the floor of the system calls the format requires
# (bench/README.md): built in build-bench, never by `make` or `make test`.
# BENCH_ARGS go to quillon-bench, e.g. BENCH_ARGS="--dir /var/tmp --details".
.PHONY: bench clean-bench
bench:
	@$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILLON_BENCH=ON >/dev/null
	@$(CMAKE) --build build-bench -j $(JOBS) --target quillon quillon-tool quillon-bench
	@build-bench/quillon-bench $(BENCH_ARGS)
clean-bench:
	rm -rf build-bench
