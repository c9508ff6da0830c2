# Set-up commands: `make run` and `make test` (see README.md).
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
FUZZ_DIR  ?= build-fuzz
# Seconds each fuzz target runs: FUZZ_SECONDS for `make fuzz`, 15 in `make test`.
FUZZ_SECONDS ?= 300
FUZZ_CXX  ?= clang++-16
JOBS      ?= $(shell nproc)

.PHONY: deps build build-asan build-fuzz run test test-unit test-asan test-fuzz test-frontend test-ui fuzz bench crash clean

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: deps
	@test -f $(ASAN_DIR)/build.ninja || cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQOV_SANITIZE=ON -DQOV_BUILD_BENCH=OFF -DQOV_BLACKBOX_TESTS=OFF -DQOV_EMBED_INTERFACE=OFF
	cmake --build $(ASAN_DIR) -j $(JOBS)

# libFuzzer targets (fuzz/), built by clang with ASan and UBSan in their own
# directory so that the g++ builds stay as they are.
build-fuzz: deps
	@test -f $(FUZZ_DIR)/build.ninja || cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DQOV_FUZZ=ON -DQOV_BUILD_BENCH=OFF -DQOV_BLACKBOX_TESTS=OFF \
	  -DQOV_EMBED_INTERFACE=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target qov_fuzzers

run: build
	@scripts/run.sh $(BUILD_DIR)/qov-desktop

test-unit: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test-frontend: deps
	@if [ -x scripts/frontend.sh ]; then scripts/frontend.sh test; fi

test-ui: build
	@QOV_DESKTOP_BIN=$(BUILD_DIR)/qov-desktop QOV_DEVSYNC_BIN=$(BUILD_DIR)/qov-devsync scripts/ui-tests.sh

test-fuzz: build-fuzz
	@scripts/fuzz.sh $(FUZZ_DIR) 15

fuzz: build-fuzz
	@scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

test: test-unit test-frontend test-ui test-asan test-fuzz

bench: build
	@scripts/bench.sh $(BUILD_DIR)

# The long crash round: 1000 kills per store (`make test` runs 20 per store).
CRASH_KILLS ?= 1000
crash: build
	$(BUILD_DIR)/qov-crashharness --program $(BUILD_DIR)/qov-desktop --store file --kills $(CRASH_KILLS)
	$(BUILD_DIR)/qov-crashharness --program $(BUILD_DIR)/qov-desktop --store sql --kills $(CRASH_KILLS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
