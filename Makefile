# Front door of the project: `make run` and `make test` do all the set-up on a fresh machine.
BUILD     ?= build
ASAN_BUILD ?= build-asan
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_MERGE ?= 0
FUZZ_TARGETS ?=
PREFIX    ?= /usr/local
# A compiler warning fails the build in CI (CI=true, as .ci/run sets it); given
# on every configure, so a CI run leaves no -Werror behind in the build folder.
ZEL_WERROR ?= $(if $(filter true,$(CI)),ON,OFF)
# What make run and make run-server start: the module, its print program and
# zelutil (the launcher is written when the build is configured).
RUN_TARGETS = RPTREBUT ZELPRINT zelutil
# cmake --build runs make inside make: without this every target of the build
# says which folder it enters and leaves.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build build-run test test-asan fuzz run run-server bench package install clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_WERROR=$(ZEL_WERROR) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_BENCH=OFF -DZEL_WERROR=$(ZEL_WERROR) >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j$(JOBS) -L unit

# The fuzz targets of fuzz/ built with clang (libFuzzer, AddressSanitizer, UBSan),
# each run for FUZZ_SECONDS on a copy of its corpus (FUZZ_TARGETS="a b" for some
# only, FUZZ_JOBS at a time). FUZZ_MERGE=1 keeps the new interesting inputs in fuzz/corpus.
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DZEL_FUZZ=ON -DZEL_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzzers
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_MERGE=$(FUZZ_MERGE) fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_TARGETS)

# Only what the demo runs, quietly: one line while it builds, the build's output
# (kept in $(BUILD)/build-run.log) only when it fails.
build-run: configure
	@echo "Building $(RUN_TARGETS) (output in $(BUILD)/build-run.log) ..."
	@cmake --build $(BUILD) -j$(JOBS) --target $(RUN_TARGETS) >$(BUILD)/build-run.log 2>&1 || \
	  { cat $(BUILD)/build-run.log; echo "The build failed: see $(BUILD)/build-run.log" >&2; exit 1; }

run: build-run
	@scripts/run-demo $(BUILD)

# The same demo with its data files on a private PostgreSQL server in demo/pgdata.
run-server: build-run
	@scripts/run-server-demo $(BUILD)

bench: build
	@scripts/run-benchmarks $(BUILD)

# The Debian package (build/rptrebut_VERSION_ARCH.deb) and the same tree installed
# under PREFIX, below DESTDIR when it is given (make install DESTDIR=/tmp/stage).
package: build
	@cd $(BUILD) && cpack -G DEB

install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) --strip

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
