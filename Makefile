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

# Every configure states each option it depends on: the cache keeps what an
# earlier one set, and `make bench` shares the release folder with `make run`.
release: web
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=OFF -DKESMOR_BUILD_TESTS=OFF -DKESMOR_BUILD_BENCH=OFF
	cmake --build $(RELEASE_DIR)

run: release
	scripts/run.sh $(RELEASE_DIR)/backend/kesmor

# The benchmark programs are built with the tests, so that none stops
# compiling unseen; `make bench` runs them.
#
# The test build compiles its sources in unity batches of up to 32: most of a
# source's compile goes to the headers it shares with its neighbours (the
# standard library, the JSON library, GoogleTest), which a batch reads and
# instantiates once. Smaller batches rebuild less after an edit but take
# longer from scratch; the unit tests still make three batches, which the
# benchmarks' many small steps follow, so both cores stay busy to the end.
# The release builds compile each source of the program and the benchmarks
# alone, so that one of them that leans on another's includes still fails
# there.
test-build: web
	cmake -S . -B $(DEBUG_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=32 \
		-DKESMOR_BUILD_TESTS=ON -DKESMOR_BUILD_BENCH=ON
	cmake --build $(DEBUG_DIR)

test: test-build
	$(MAKE) --no-print-directory test-unit test-integration test-web test-e2e

# A test that hangs fails after its time limit instead of holding up the run.
CTEST := ctest --test-dir $(DEBUG_DIR) --output-on-failure --timeout 300

test-unit:
	$(CTEST) -L unit -j2

# The tests' private desktops have no graphics card, so WebKit's GPU drawing
# runs on Mesa's software GL, whose rasteriser has crashed a page's drawing
# thread under load (a segfault in swrast_dri.so, taking the WebDriver session
# with it). The pages of the tests draw with WebKit's own CPU path instead:
# the program chooses it by itself on a machine without a render node, and the
# integration tests, which make their web views without the program's main,
# are told.
TEST_DRAWING := WEBKIT_SKIA_ENABLE_CPU_RENDERING=1

# Each integration test starts a private desktop of its own (ctest runs it
# through scripts/with-desktop.sh), so two run side by side.
test-integration:
	env -u KESMOR_DESKTOP $(TEST_DRAWING) $(CTEST) -L integration -j2

# Vitest starts one worker fewer than there are cores, one on two cores; its
# files mostly wait on imports and transforms, so at least three run at once.
WEB_JOBS ?= $(shell n=$$(nproc); echo $$((n > 4 ? n - 1 : 3)))
test-web:
	cd web && npm test --silent -- --maxWorkers=$(WEB_JOBS)

# End-to-end: the real program driven through WebKitGTK's WebDriver. Each
# test has a time limit, and a file's process ends when its tests have, even
# if something it started is still holding it open. The runner counts a whole
# file against the same limit, and the hooks file waits through three minutes.
# The files run E2E_JOBS at a time whatever the number of cores (they mostly
# wait on the program), the hooks file first, so that its wait overlaps the
# others. The spotlight and meeting files run after the others, one at a time,
# each alone on the desktop: the spotlight's pointer drags would otherwise land
# on another file's windows, the meeting's Ctrl+M and the keys files' Escape and
# Ctrl+Space reach only the program that has the focus or grabbed them first,
# and the meeting's microphone is the desktop's default source.
E2E_JOBS  ?= 3
E2E_FIRST := e2e/hooks.test.mjs
E2E_ALONE := e2e/spotlight.test.mjs e2e/meeting.test.mjs e2e/spotlight-keys.test.mjs e2e/spotlight-size.test.mjs
E2E_NODE  := timeout --kill-after=30 2400 node --test --test-timeout=480000 --test-force-exit
test-e2e:
	$(TEST_DRAWING) KESMOR_PROGRAM=$(CURDIR)/$(DEBUG_DIR)/backend/kesmor scripts/with-desktop.sh \
		sh -c '$(E2E_NODE) --test-concurrency=$(E2E_JOBS) $(E2E_FIRST) $(filter-out $(E2E_FIRST) $(E2E_ALONE),$(wildcard e2e/*.test.mjs)) && $(E2E_NODE) --test-concurrency=1 $(E2E_ALONE)'

# Builds every benchmark in release, runs them in one private desktop and ends
# with a table of each figure beside its baseline.
bench: web
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=OFF -DKESMOR_BUILD_TESTS=OFF -DKESMOR_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR)
	scripts/with-desktop.sh scripts/run-bench.sh $(RELEASE_DIR)

clean:
	rm -rf build web/build web/.svelte-kit
