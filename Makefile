# Two entry points: `make run` and `make test` (plus `make fuzz`). Both install
# what is missing first, so they work on a fresh Debian 12 machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Most tests spend their time waiting for brokers, time-outs and child
# processes rather than computing, so ctest runs at least four at a time even
# on a two-core machine.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -lt 4 ] && n=4; echo $$n)
BUILD_TYPE ?= RelWithDebInfo
# Line tables and function descriptions only (-g1): stack traces still name
# function, file and line, and compiling takes markedly less time than with
# full debug information (locals and types), which CI would throw away.
BUILD_CXX_FLAGS ?= -O2 -g1 -DNDEBUG
# A fresh build folder uses Ninja: it keeps every core busy and spends less
# time in the build system than make. A folder configured before keeps its
# generator (CMake cannot switch one).
GENERATOR ?= Ninja
# lld links the ~170 test and fuzz executables in well under half the time.
LINKER ?= lld
# Second build with clang, AddressSanitizer, UndefinedBehaviorSanitizer and
# the libFuzzer targets: `make test` replays the fuzz corpora and runs the
# unit tests there too; `make fuzz` fuzzes every target for FUZZ_SECONDS,
# FUZZ_PARALLEL at a time (new inputs and findings in fuzz/findings/).
SAN_BUILD_DIR ?= build-san
# Lighter optimisation and line tables only: compiles and links faster on CI,
# stack traces still name file and line.
SAN_CXX_FLAGS ?= -O1 -gline-tables-only -DNDEBUG
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 4
# `make soak`: vek under mixed traffic for SOAK_SECONDS (not part of `make
# test`); memory, folder size and ticket rows are printed every 10 s.
SOAK_SECONDS ?= 3600

.PHONY: all deps configure build test run clean san-configure san-build san-test fuzz soak bench

all: build

deps:
	./scripts/install-deps.sh

# $(call generator,<folder>): -G for a folder that has not been configured yet.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G "$(GENERATOR)")

configure: deps
	cmake -S . -B $(BUILD_DIR) $(call generator,$(BUILD_DIR)) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DVEK_LINKER=$(LINKER) \
		"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(BUILD_CXX_FLAGS)"

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The sanitizer build compiles while the gcc build's tests run: those mostly
# wait for brokers, time-outs and child processes, and the compiler takes the
# processor time they leave. It runs at the lowest priority, so a test that
# needs the processor gets it first and its timing is as without the build.
# The build's output goes to $(SAN_BUILD_DIR)/build.log and is printed whole
# once the tests are done; a failure of either fails `make test` before the
# sanitizer tests run.
test: build san-configure
	@echo "Compiling the sanitizer build (output: $(SAN_BUILD_DIR)/build.log) while the gcc build's tests run"
	@nice -n 19 cmake --build $(SAN_BUILD_DIR) -j $(JOBS) > $(SAN_BUILD_DIR)/build.log 2>&1 & \
	build=$$!; \
	(cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS)); tested=$$?; \
	wait $$build; built=$$?; \
	echo "==== Sanitizer build ($(SAN_BUILD_DIR)) ===="; \
	cat $(SAN_BUILD_DIR)/build.log; \
	if [ $$tested -ne 0 ]; then echo "make test: tests of the gcc build failed (rc $$tested)"; exit 1; fi; \
	if [ $$built -ne 0 ]; then echo "make test: the sanitizer build failed (rc $$built)"; exit 1; fi
	cd $(SAN_BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS)

san-configure: deps
	cmake -S . -B $(SAN_BUILD_DIR) $(call generator,$(SAN_BUILD_DIR)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVEK_LINKER=$(LINKER) -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SAN_CXX_FLAGS)" \
		-DVEK_FUZZ=ON -DVEK_BUILD_BENCH=OFF

san-build: san-configure
	cmake --build $(SAN_BUILD_DIR) -j $(JOBS)

san-test: san-build
	cd $(SAN_BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS)

fuzz: san-configure
	cmake --build $(SAN_BUILD_DIR) -j $(JOBS) --target vek_fuzzers
	./fuzz/run-fuzzers.sh $(SAN_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

# The benchmarks under bench/ are not part of the default build.
bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vek_benches

soak: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bench_whole_road
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bench/whole-road/bench_whole_road --soak $(SOAK_SECONDS)

run: build
	./scripts/run-local.sh $(BUILD_DIR)/src/vek

clean:
	rm -rf $(BUILD_DIR) $(SAN_BUILD_DIR)
