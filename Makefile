# make run    build, then run killrank (the window with a DISPLAY, else the console table)
# make test   build, then run the whole suite (starts its own Xvfb servers)
# make sanitize   the suite again, built with AddressSanitizer and UBSan
# make install PREFIX=/usr/local
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all build run test sanitize install clean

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

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf build build-sanitize
