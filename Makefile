# Thin front end over CMake. Every target installs missing Debian packages first.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test test-sanitize demo bench clean fuzz

all: build

deps:
	@./scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every test again in a build with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer: any report fails the test whose run made it.
SANITIZE_BUILD ?= build-sanitize

test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSEL_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

demo: build
	@./scripts/demo.sh $(BUILD)

bench: build
	@./bench/run.sh $(BUILD)

# The fuzz targets in a clang libFuzzer build with the sanitizers, each run
# FUZZ_SECONDS; findings go to $(FUZZ_BUILD)/findings/<UTC time>/ (the run names it).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

fuzz:
	@./scripts/deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARSEL_FUZZ=ON -DTARSEL_SANITIZE=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run_fuzzers.sh $(FUZZ_BUILD)

.PHONY: install deb

# The driver into CUPS (as root): filters, the command filter's bundle, PPDs,
# TarselAutoSetup; DESTDIR=dir installs below dir, TARSEL_ROOT=dir moves the
# /Library folders (and is built into the programs and the PPDs).
install: build
	@$(if $(TARSEL_ROOT),cmake -S . -B $(BUILD) -DTARSEL_ROOT=$(TARSEL_ROOT) >/dev/null && cmake --build $(BUILD) -j $(JOBS) &&) \
	  DESTDIR=$(DESTDIR) cmake --install $(BUILD)

# The same as one Debian package, $(BUILD)/tarsel-driver_*.deb.
deb: build
	@cd $(BUILD) && cpack -G DEB --config CPackConfig.cmake

clean:
	rm -rf $(BUILD) out
