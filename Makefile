# granex: `make run` builds the tool and runs it on the bundled sample;
# `make test` builds with the sanitizers and runs every test; `make fuzz` runs the fuzz
# targets for FUZZ_SECONDS each.

BUILD_RELEASE := build/release
BUILD_TEST    := build/test
JOBS          ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_FUZZ    := build/fuzz
FUZZ_SECONDS  ?= 60
FUZZ_TARGETS  ?=
SAMPLE        := $(BUILD_RELEASE)/sample/sample.h5
SAMPLE_OUT    := $(BUILD_RELEASE)/sample/packets.bin
ARGS          ?= -static_header -apid_list -outfile $(SAMPLE_OUT) $(SAMPLE)
WERROR        ?= OFF
# Every C++ source of the project, build directories left out.
SOURCES        = $(shell find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)

.PHONY: all deps build run test fuzz format format-check bench clean

all: build

deps:
	@sh scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_RELEASE) -DCMAKE_BUILD_TYPE=Release -DGRANEX_TESTS=OFF \
	  -DGRANEX_WERROR=$(WERROR)
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

$(SAMPLE): build
	@mkdir -p $(dir $(SAMPLE))
	$(BUILD_RELEASE)/tools/mkrdr/mkrdr --sample $(SAMPLE)

# Times show as UTC text with the project's leap-second table unless the caller names another.
run: build $(SAMPLE)
	LEAP_SECOND_FILENAME="$${LEAP_SECOND_FILENAME:-$(CURDIR)/data/IETTime.dat}" \
	  $(BUILD_RELEASE)/granex/granex $(ARGS)

test: deps
	cmake -S . -B $(BUILD_TEST) -DCMAKE_BUILD_TYPE=Debug -DGRANEX_SANITIZE=ON -DGRANEX_WERROR=ON
	cmake --build $(BUILD_TEST) -j $(JOBS)
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)

# The fuzz build is clang's: libFuzzer, the address and undefined-behaviour sanitizers.
fuzz: deps
	cmake -S . -B $(BUILD_FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRANEX_FUZZ=ON -DGRANEX_TESTS=OFF -DGRANEX_WERROR=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets
	sh scripts/run-fuzz $(FUZZ_SECONDS) $(BUILD_FUZZ) $(FUZZ_TARGETS)

format:
	clang-format -i $(SOURCES)

# Fails, naming each place, where a source differs from the project's .clang-format.
format-check:
	@clang-format --dry-run --Werror $(SOURCES)
	@echo "format-check: $(words $(SOURCES)) sources follow .clang-format"

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DGRANEX_TESTS=OFF -DGRANEX_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target granex_bench
	build/bench/bench/granex_bench

clean:
	rm -rf build
