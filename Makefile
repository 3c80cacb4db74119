# Kivel: `make run` starts the application, `make test` runs every test.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# ON in CI: a warning fails the build.
WERROR ?= OFF

.PHONY: deps configure build run test test-asan bench fuzz clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKIVEL_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null

# Autogen does not notice a header new to a glob; dropping its stamps makes it look again
# (it still runs moc only on what changed).
build: configure
	@find $(BUILD) -path '*_autogen/timestamp' -delete 2>/dev/null || true
	@cmake --build $(BUILD) -j $(JOBS)

# Only what the application needs: the program, the modules it loads at run time and its data
# (the `kivel` target depends on them), not the tests and benchmarks.
run: configure
	@find $(BUILD) -path '*_autogen/timestamp' -delete 2>/dev/null || true
	@cmake --build $(BUILD) -j $(JOBS) --target kivel
	@$(BUILD)/kivel

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 300 --repeat until-pass:2

# The `__tls_get_addr` interceptor of the sanitizer runtimes here (GCC 12's, clang 14's) takes a
# thread-local block that happens to start at one offset into its page for one of glibc 2.19 and
# reads a length from before it, so the leak check at exit now and then dies scanning it ("Tracer
# caught signal 11") after the program has passed: more often the more threads it has (the web
# engine's) and the busier the machine. Every sanitized run leaves it off.
ASAN_TLS := intercept_tls_get_addr=0

# ASan's ODR level 1 reports two globals of one name and different sizes (level 2 also every
# pair of Qt's inline template variables). UBSan's vptr check goes on after a report whatever
# the compiler was told, so halt_on_error makes its reports fail the test too. The benchmarks
# are not built there: nothing runs them.
test-asan:
	@ASAN_OPTIONS=detect_odr_violation=1:$(ASAN_TLS) UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp $(MAKE) test BUILD=build-asan BUILD_TYPE=Debug CMAKE_FLAGS="-DKIVEL_SANITIZE=ON -DKIVEL_BUILD_BENCH=OFF"

bench: build
	@set -e; for b in $(BUILD)/bench/bench_*; do if [ -x "$$b" ]; then QT_QPA_PLATFORM=offscreen "$$b"; fi; done

# libFuzzer targets (clang, ASan + UBSan) in build-fuzz; each runs FUZZ_RUNS inputs from its seeds
# in fuzz/corpus/<name>, or for FUZZ_SECONDS when that is set (CI: a few seconds each, so the
# targets are built and run against the code as it is). Not part of `make test`.
FUZZ_RUNS ?= 100000
FUZZ_SECONDS ?=
fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKIVEL_FUZZ=ON -DKIVEL_WERROR=$(WERROR) >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@set -e; for f in build-fuzz/fuzz/fuzz_*; do \
	  [ -f $$f ] && [ -x $$f ] || continue; \
	  name=$$(basename $$f); mkdir -p build-fuzz/corpus/$$name; \
	  echo "== $$name"; \
	  ASAN_OPTIONS=$(ASAN_TLS) LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp $$f -runs=$(FUZZ_RUNS) $(if $(FUZZ_SECONDS),-max_total_time=$(FUZZ_SECONDS)) -max_len=65536 -rss_limit_mb=2048 build-fuzz/corpus/$$name fuzz/corpus/$$name \
	    >build-fuzz/$$name.log 2>&1 || { tail -40 build-fuzz/$$name.log; exit 1; }; \
	  tail -1 build-fuzz/$$name.log; \
	done

clean:
	@rm -rf $(BUILD) build-asan build-fuzz
