# The two set-up commands are `make demo` and `make test`; each installs what it needs first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fuzz_png fuzz_tiff fuzz_exr fuzz_image fuzz_native

.PHONY: all deps test-deps configure build demo test test-release test-sanitize bench tsan fuzz clean

all: build

deps:
	@tools/install-deps

test-deps:
	@tools/install-deps test

# The tests join the build when GoogleTest is installed (`make test` installs it; `make demo` does not).
configure: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build build -j $(JOBS)

# Only the library and the example programs; the tests are built by `make test`.
demo: configure
	@cmake --build build -j $(JOBS) --target meshvane_demo meshvane_texture_demo mesh_tool
	@cd build && ./meshvane_demo && ./meshvane_texture_demo && \
		./mesh_tool meshtool_input.obj meshtool_obj_reduced.obj 0.1 && \
		./mesh_tool meshtool_input.ply meshtool_ply_reduced.obj 0.1

test: test-release test-sanitize

test-release: test-deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DMESHVANE_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)
	@ctest --test-dir build -j $(JOBS) --output-on-failure --timeout 600

# The same tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: test-deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHVANE_SANITIZE=ON -DMESHVANE_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir build-asan -j $(JOBS) --output-on-failure --timeout 900

# ThreadSanitizer run of the threading tests; not part of CI.
tsan: test-deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHVANE_TSAN=ON -DMESHVANE_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tools/tsan.supp" \
		ctest --test-dir build-tsan -j $(JOBS) --output-on-failure -R 'Thread|Parallel|TaskGroup|Job|Pool|Concurrent|Pardiso'

bench:
	@tools/install-deps bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMESHVANE_BENCH=ON -DMESHVANE_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

# Each fuzz target for FUZZ_SECONDS under libFuzzer (clang, installed here from its own list); not
# part of CI. Seeds come from tests/fuzz/corpus/<target>/; new inputs and crashes go to build-fuzz/.
# An input that runs for more than 20 seconds is a finding too (a decoder that never finishes).
fuzz:
	@tools/install-deps fuzz
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DMESHVANE_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@status=0; for t in $(FUZZ_TARGETS); do \
		mkdir -p build-fuzz/corpus/$$t build-fuzz/crashes/$$t; \
		echo "== $$t"; \
		build-fuzz/tests/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=20 \
			-print_final_stats=1 -artifact_prefix=build-fuzz/crashes/$$t/ \
			build-fuzz/corpus/$$t tests/fuzz/corpus/$$t || status=1; \
	done; exit $$status

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
