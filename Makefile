# The commands a new user runs. Each first installs what is missing
# (scripts/install-deps), then configures and builds.
.PHONY: all deps build build-asan build-tsan build-macos tsan package macos format format-check lint test test-repeat run bench fuzz clean

JOBS ?= $(shell nproc)

# Every build compiles through ccache (the presets name it), whose cache is
# kept per machine beside the other one-time builds: a fresh clone on a
# machine that built the same sources before compiles little. Paths below
# the clone are hashed relative to it, so another clone's objects match.
export CCACHE_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/brisval/ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true
export CCACHE_MAXSIZE ?= 10G

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

build-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)

# The Debian package, from a release build of the launcher alone that
# carries the real game tool (GAME_TOOL, by default the one install-deps
# builds). Without BRISVAL_RELEASE_OPTIONS it points at the demo hosts of the
# dev preset and says so (for tests); see README.
GAME_TOOL ?=

package: deps
	@BRISVAL_GAME_TOOL=$(GAME_TOOL) JOBS=$(JOBS) scripts/make-package

# The players' download for Intel Macs, cross-built, signed ad hoc and read
# back on this machine (scripts/make-macos):
# build/dist/brisval-craft-VERSION-macos-x86_64.zip. Without
# BRISVAL_RELEASE_OPTIONS it points at the demo hosts, as `make package`.
macos: deps
	@JOBS=$(JOBS) scripts/make-macos >/dev/null

# The launcher and its tests built for macOS x86-64 with the development
# settings (preset macos-x86_64, build/macos-x86_64), for the Mac runner.
build-macos: deps
	@cmake --preset macos-x86_64 >/dev/null
	@cmake --build --preset macos-x86_64 -j $(JOBS)

# Every C++ file laid out by .clang-format: `format` applies it,
# `format-check` (the first step of `test`) fails on any file that differs.
format: deps
	@scripts/format

format-check: deps
	@scripts/format --check

# actionlint over the CI workflows, then clang-tidy with the checks of
# .clang-tidy over every source; fails on any finding.
lint: build
	@scripts/run-lint

# The layout check, then every test of the development build (the package's
# checks and the macOS download's and cross-built tests' checks included), then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the unit and binary tests under
# ThreadSanitizer (scripts/run-tsan, as `make tsan`). Tests that open sockets
# or start a browser run in a private network namespace with only loopback.
test: format-check build build-asan build-tsan package macos build-macos
	@scripts/run-tests

# The development suite N times in a row (default 5) beside a second load
# (LOAD=build: a full parallel build, the default; cpu: a busy loop per core;
# none), printing every failure with its test name: a test that fails only
# under load shows here before it reddens a landing.
N ?= 5
LOAD ?= build

test-repeat: build package
	@scripts/test-repeat $(N) $(LOAD)

# The launcher on the local demo stack (nginx with a sample release, a
# stand-in game server), in its window, or headless without a display.
# REAL_TOOL=1: the launcher carrying the real game tool, against the local
# mirror of the game's download servers.
run: build
	@scripts/run-demo $(if $(REAL_TOOL),--real-tool)

# The unit tests and the tests of the real binaries (the end-to-end road
# included) under ThreadSanitizer (build/tsan), in a private network
# namespace; any report, from a test or from a program it started, fails.
# Suppressions, each with its reason: tests/tsan.supp. `test` runs it too:
# its build and run add about 15 and 5 minutes on two cores.
tsan: build-tsan
	@scripts/run-tsan

bench: build
	@scripts/run-bench

fuzz: deps
	@scripts/run-fuzz

clean:
	rm -rf build
