# Kesmor: `make run` builds and starts the program, `make test` builds and runs
# every test suite. Both install what is missing first.

DEBUG_DIR   := build/debug
RELEASE_DIR := build/release
CMAKE_FLAGS := -G Ninja -Wno-dev

.PHONY: all deps web release run test test-build test-unit test-integration test-web test-e2e bench format clean

all: release

deps:
	@scripts/install-deps.sh
	@scripts/npm-ci.sh

web: deps
	cd web && npm run build --silent

release: web
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DKESMOR_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR)

run: release
	scripts/run.sh $(RELEASE_DIR)/backend/kesmor

test-build: web
	cmake -S . -B $(DEBUG_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(DEBUG_DIR)

test: test-build
	$(MAKE) --no-print-directory test-unit test-integration test-web test-e2e

test-unit:
	ctest --test-dir $(DEBUG_DIR) -L unit -j2 --output-on-failure

test-integration:
	scripts/with-desktop.sh ctest --test-dir $(DEBUG_DIR) -L integration --output-on-failure

test-web:
	cd web && npm test --silent

# End-to-end: the real program driven through WebKitGTK's WebDriver.
test-e2e:
	KESMOR_PROGRAM=$(CURDIR)/$(DEBUG_DIR)/backend/kesmor scripts/with-desktop.sh node --test e2e/

bench: web
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DKESMOR_BUILD_BENCH=ON -DKESMOR_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR)
	scripts/with-desktop.sh scripts/run-bench.sh $(RELEASE_DIR)

clean:
	rm -rf build web/build web/.svelte-kit
