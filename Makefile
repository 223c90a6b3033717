# Top-level commands. `make scan` and `make test` set up everything they need
# on a Debian machine (installing packages as root), configure and build.
BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all deps build test test-unit test-sanitize test-windows test-fuzz scan scan-usb bench clean

all: build

deps:
	@sh scripts/install-deps.sh base

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVRSCAN_WERROR=ON $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite: unit and end-to-end tests, then the sanitizer builds, the
# Windows DLL in Wine and a short fuzzing run.
test: test-unit test-sanitize test-windows test-fuzz

test-unit: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-sanitize:
	@sh scripts/run-sanitizers.sh

test-windows:
	@sh scripts/run-windows-tests.sh

test-fuzz:
	@sh scripts/run-fuzz-smoke.sh

# The first page needs only the library and the tool, not the test suite.
scan: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kvrscan
	KVRSCAN_SIMULATOR=1 $(BUILD)/tools/kvrscan/kvrscan --mode Color --depth 8 --resolution 300 -o scan.png

# The same page through the real libusb: the virtual scanner published as a
# USB device by usb-testbed. Builds the library, kvrscan and usb-testbed only.
scan-usb: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kvrscan usb-testbed
	$(BUILD)/tools/usb-testbed/usb-testbed $(BUILD)/tools/kvrscan/kvrscan --mode Color --depth 8 --resolution 300 -o scan-usb.png

bench: deps
	@sh scripts/install-deps.sh base bench
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DKVRSCAN_BUILD_BENCH=ON -DKVRSCAN_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	$(BUILD)-bench/bench/kvrscan_bench --figures

clean:
	rm -rf $(BUILD) $(BUILD)-*
