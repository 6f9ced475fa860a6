# make run    build, then run killrank (the window with a DISPLAY, else the console table)
# make test   build, then run the whole suite (starts its own Xvfb servers)
# make sanitize   the suite again, built with AddressSanitizer and UBSan
# make install PREFIX=/usr/local   a stripped Release build (in build-release) and its menu entry
# make uninstall   removes what the last make install put
# make fuzz FUZZ_SECONDS=N   every libFuzzer target for N seconds (clang, ASan, UBSan)
# make fuzz-smoke   every fuzz target for 18 seconds (eleven targets: three and a half minutes), as CI runs them
# make tsan   the worker, metrics log and signal tests under ThreadSanitizer
# make bench   benchmarks (Release, in build-bench); writes BENCHMARKS.md
# make clean   removes every build folder above; KILLRANK_NO_DEPS=1 skips the package check
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all build run test sanitize install uninstall clean fuzz fuzz-smoke tsan bench

all: build

build:
	@scripts/deps.sh build
	cmake -S . -B $(BUILD) -DKILLRANK_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target killrank

run: build
	./$(BUILD)/killrank $(ARGS)

test:
	@scripts/deps.sh test
	cmake -S . -B $(BUILD) -DKILLRANK_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DKILLRANK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

fuzz:
	@scripts/deps.sh fuzz
	cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=18

# The tests whose code runs on more than one thread or in a signal handler.
# ThreadSanitizer defers signal handlers by about a second, so the one case
# that times the stop in milliseconds is left to the plain builds.
TSAN_TESTS = metrics_log_test worker_test worker_driver_test faults_signals faults_load live_scan_test \
  faults_window faults_capture_race
TSAN_SKIP = *StopSignalDuringAWaitWritesTheShutdownRowAndExitsZero*
tsan:
	@scripts/deps.sh test
	cmake -S . -B build-tsan -DKILLRANK_TESTS=ON -DKILLRANK_WERROR=OFF -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	cmake --build build-tsan -j $(JOBS) --target killrank worker_driver $(TSAN_TESTS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" GTEST_FILTER='-$(TSAN_SKIP)' \
	  ctest --test-dir build-tsan \
	  --output-on-failure -j $(JOBS) -R '^($(shell echo $(TSAN_TESTS) | tr ' ' '|'))$$'

bench:
	@scripts/deps.sh bench
	cmake -S . -B build-bench -DKILLRANK_BENCH=ON -DKILLRANK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-bench -j $(JOBS) --target killrank killrank_scan_floor killrank_scan_compare killrank_window_bench \
	  killrank_png_once killrank_output_compare killrank_live_refresh
	bench/run.sh build-bench

# Its own Release build directory, so that make test's build keeps its type.
RELEASE_BUILD ?= build-release
install:
	@scripts/deps.sh build
	cmake -S . -B $(RELEASE_BUILD) -DKILLRANK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target killrank
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) --strip

# Every file listed in the install manifest of the last make install.
uninstall:
	cmake -DMANIFEST=$(abspath $(RELEASE_BUILD))/install_manifest.txt -P cmake/uninstall.cmake

clean:
	rm -rf build build-sanitize build-release build-fuzz build-tsan build-bench $(BUILD)
