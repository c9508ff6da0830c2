# Set-up commands: `make run` and `make test` (see README.md).
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
JOBS      ?= $(shell nproc)

.PHONY: deps build build-asan run test test-unit test-asan test-frontend test-ui bench clean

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

test: test-unit test-frontend test-ui test-asan

bench: build
	@scripts/bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
