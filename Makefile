# Thin wrapper over the CMake presets. `make test` is all a fresh Debian 12 machine needs.
.PHONY: all bootstrap build native test web web-deps play play-web bench check-asan fuzz clean screenshots-update power-cut check-tsan fuzz-long soak

JOBS ?= $(shell nproc)

all: build

bootstrap:
	@scripts/bootstrap build test web

build: bootstrap
	@$(MAKE) --no-print-directory native

# The browser tests (label web) load the web build's pages: it is built first.
test: web
	@ctest --preset debug -j $(JOBS)

# The browser build: its third-party libraries (built once into build-web/third_party, then reused;
# the first time minutes of mostly one-core work, so beside the native tree, whose content the site
# ships), then the site in build-web/site and the pages the browser tests load.
web: bootstrap
	@$(MAKE) --no-print-directory -j2 native web-deps
	@cmake --preset web >/dev/null
	@cmake --build --preset web -j $(JOBS)

# Steps of the targets above, without the bootstrap.
native:
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)
web-deps:
	@JOBS=$(JOBS) scripts/web-deps build-web

# Rewrites tests/screenshots/reference/ from the current build; look at every picture before committing.
screenshots-update: build
	@RIDORI_UPDATE_SCREENSHOTS=1 build/bin/screenshot_tests --gtest_filter='Windows/*'

play: build
	@scripts/play build

# The browser build served by a local trivia server (the world pack); prints the URL to open.
play-web: web
	@scripts/play-web build build-web

bench:
	@scripts/bootstrap build test bench
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@scripts/bench build-release

# The long power-loss run for the figures: 2,000 cuts per mode over the game's pattern, then 300
# over sessions long enough to pass the log's automatic checkpoint, then the settings compared.
power-cut: build
	@RIDORI_POWER_CUTS=2000 build/bin/power_cut_test --gtest_filter='Modes/*'
	@RIDORI_POWER_CUTS=300 RIDORI_POWER_CUT_EVENTS=1200 build/bin/power_cut_test --gtest_filter='Modes/*'
	@RIDORI_POWER_CUTS=300 RIDORI_POWER_CUT_SETTINGS=1 build/bin/power_cut_test --gtest_filter='PowerCutSettings*'

# Two hours of virtual random play against a misbehaving server: SEED=N picks the run.
soak: build
	@RIDORI_SOAK_SECONDS=7200 RIDORI_SOAK_SEED=$${SEED:-1} build/bin/soak_test

check-asan:
	@scripts/bootstrap build test
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

# The HTTP client, the trivia link and the server tests under ThreadSanitizer. Four at a time: the
# transfer-size cases race a 2 s timeout, and instrumented code on a full machine can lose that race.
check-tsan:
	@scripts/bootstrap build test
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j 4

fuzz:
	@scripts/bootstrap build test fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@scripts/fuzz build-fuzz

# Every target at once, each to 10 M executions or 10 minutes; the table lands in build-fuzz/fuzz-table.txt.
fuzz-long:
	@scripts/bootstrap build test fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@FUZZ_LONG=1 scripts/fuzz build-fuzz

clean:
	rm -rf build build-release build-asan build-fuzz build-tsan build-web
