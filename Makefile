# granex: `make run` builds the tool and runs it on the bundled sample;
# `make test` builds with the sanitizers and runs every test.

BUILD_RELEASE := build/release
BUILD_TEST    := build/test
JOBS          ?= $(shell nproc 2>/dev/null || echo 2)
SAMPLE        := $(BUILD_RELEASE)/sample/sample.h5
SAMPLE_OUT    := $(BUILD_RELEASE)/sample/packets.bin
ARGS          ?= -static_header -apid_list -outfile $(SAMPLE_OUT) $(SAMPLE)

.PHONY: all deps build run test bench clean

all: build

deps:
	@sh scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_RELEASE) -DCMAKE_BUILD_TYPE=Release -DGRANEX_TESTS=OFF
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

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DGRANEX_TESTS=OFF -DGRANEX_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target granex_bench
	build/bench/bench/granex_bench $(BENCH_ARGS)

clean:
	rm -rf build
