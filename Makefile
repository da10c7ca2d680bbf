# Orvane: `make run` to start it, `make test` to build and run every test.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 0
CMAKE_FLAGS ?=

# The second build runs every test again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and carries the fuzzers; it needs clang.
SANITIZE = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps build asan run test test-main test-asan bench fuzz soak clean

all: build

deps:
	@sh scripts/deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

$(ASAN_DIR)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug \
		-DORVANE_BENCH=OFF -DORVANE_FUZZ=ON \
		-DCMAKE_CXX_FLAGS="$(SANITIZE)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"

asan: deps $(ASAN_DIR)/CMakeCache.txt
	cmake --build $(ASAN_DIR) -j $(JOBS)

# Only the program: the tests and benchmarks are built by make test and make bench.
run: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target orvane
	cd examples && ../$(BUILD_DIR)/src/orvane

test: build asan
	@$(MAKE) --no-print-directory test-main test-asan

test-main:
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -LE soak

# The end-to-end journeys run here too, against the sanitizer build of the
# real binary.
test-asan:
	cd $(ASAN_DIR) && $(SAN_ENV) QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -LE soak

bench: build
	sh scripts/run-benches.sh $(BUILD_DIR)

# Every fuzzer for FUZZ_SECONDS each, with the tests' sanitizer settings;
# FUZZ_PARALLEL=1 runs them side by side.
fuzz: asan
	$(SAN_ENV) sh scripts/run-fuzzers.sh $(ASAN_DIR) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

soak: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -L soak

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
