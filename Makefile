# Lurafe: `make run` sets up, builds and starts the application; `make test` sets up, builds and runs
# every test. Other targets: bindings, bench, test-asan, test-tsan, fuzz, clean.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 5
# Paths relative to the checkout, so a fresh clone elsewhere still hits the compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all setup configure build run test test-unit test-ui test-fuzz bindings bench test-asan test-tsan fuzz clean

all: build

setup:
	@echo "make: setup starts at $$(date -u +%T)"
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@echo "make: build starts at $$(date -u +%T)"
	@cmake --build $(BUILD) -j $(JOBS)

# Without a configured service address the application runs beside the local stand-in service.
run: build
	@if [ -n "$${LURAFE_API_URL:-}" ]; then $(BUILD)/lurafe; else bash tools/standin/run-beside.sh $(BUILD)/lurafe; fi

test-unit: build
	@echo "make: tests start at $$(date -u +%T)"
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The fuzz targets' seed corpora run as ctest cases of the ordinary build; `make test-fuzz` runs the
# coverage-guided targets (clang, libFuzzer) for FUZZ_SECONDS each.
test: test-unit test-ui

# The web interface's unit tests (vitest); the end-to-end tests run with ctest.
# The canvas glue's tests load the module the build wrote.
test-ui: setup
	@if [ -f ui/package.json ]; then cd ui && LURAFE_CANVAS_WASM=$(abspath $(BUILD))/canvas/lurafe_canvas_bg.wasm npm test --silent; fi

# The interface's TypeScript types (ui/src/bindings/types.gen.ts), written from the type registry; commit
# the result. The test bindings.current fails while the committed file is out of date.
bindings: configure
	@cmake --build $(BUILD) -j $(JOBS) --target bindings

# The C++ benchmarks, then the interface's in headless Chromium on the built application.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target lurafe_benches lurafe
	@bash bench/run.sh $(BUILD)

test-asan: setup
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLURAFE_SANITIZE=address -DLURAFE_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 900

test-tsan: setup
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLURAFE_SANITIZE=thread -DLURAFE_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target lurafe_runtime_tests lurafe_log_tests lurafe_scene_tests lurafe_storage_tests lurafe_session_tests lurafe_shell_tests lurafe_app_lib_tests lurafe_fonts_tests lurafe_cloud_tests lurafe_pipeline_tests lurafe_desktop_tests lurafe_render_tests
	@TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/src/runtime/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R '^(Async|Watch|Notify|Semaphore|Runtime|Pool|Channel|State|Console|ComponentCache|TypedCache|StorageSession|SceneSession|OpenProject|OpenSession|CommitLineEdit|SceneEncoding|Server|DevToolsPipe|ShellEnv|SingleInstance|WindowState|Opener|Updater|Browser|NavigationAllowed|Dispatch|LoadOnce|Download|StageRunnerTest|RunTest|Committing|Job|ContextJobs|SourceImages|DesktopTest|PageFrameCache|RendererTest|RendererReuse|RendererProject|RenderPool|NodeCacheTest|ImageCache|LoadCells|Supersede)'
	@# An abandoned font fetch races the transfer thread's hand-back: repeated on its own.
	@TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/src/runtime/tsan.supp" build-tsan/src/cloud/lurafe_cloud_tests --gtest_brief=1 --gtest_filter='CatalogueTransfer.AnAbandonedFetchStopsAndItsSinkIsNotCalledAgain' --gtest_repeat=200

# libFuzzer targets (clang); `make test` runs each one briefly over its seed corpus.
fuzz: setup
	@CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLURAFE_FUZZ=ON -DLURAFE_TESTS=OFF -DLURAFE_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target lurafe_fuzzers

test-fuzz: fuzz
	@bash scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-fuzz
