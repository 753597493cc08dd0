# The two set-up commands are `make demo` and `make test`; each installs what it needs first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build demo test test-release test-sanitize bench tsan clean

all: build

deps:
	@tools/install-deps

configure: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build build -j $(JOBS)

# Only the library and the example programs; the tests are built by `make test`.
demo: configure
	@cmake --build build -j $(JOBS) --target meshvane_demo meshvane_texture_demo
	@cd build && ./meshvane_demo && ./meshvane_texture_demo

test: test-release test-sanitize

test-release: build
	@ctest --test-dir build -j $(JOBS) --output-on-failure --timeout 600

# The same tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHVANE_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir build-asan -j $(JOBS) --output-on-failure --timeout 900

# ThreadSanitizer run of the threading tests; not part of CI.
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHVANE_TSAN=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tools/tsan.supp" \
		ctest --test-dir build-tsan -j $(JOBS) --output-on-failure -R 'Thread|Parallel|TaskGroup|Job|Pool|Concurrent|Pardiso'

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMESHVANE_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf build build-asan build-tsan build-bench
