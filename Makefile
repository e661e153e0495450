# granex: `make run` builds the tool and runs it on the bundled sample;
# `make test` builds with the sanitizers and runs every test; `make fuzz` runs the fuzz
# targets for FUZZ_SECONDS each.

BUILD_RELEASE := build/release
BUILD_TEST    := build/test
BUILD_PACKAGE := build/package
JOBS          ?= $(shell nproc 2>/dev/null || echo 2)
MKRDR         := $(BUILD_RELEASE)/tools/mkrdr/mkrdr
BUILD_FUZZ    := build/fuzz
FUZZ_SECONDS  ?= 60
FUZZ_TARGETS  ?=
SAMPLE        := $(BUILD_RELEASE)/sample/sample.h5
SAMPLE_OUT    := $(BUILD_RELEASE)/sample/packets.bin
ARGS          ?= -static_header -apid_list -outfile $(SAMPLE_OUT) $(SAMPLE)
WERROR        ?= OFF
# Every C++ source of the project, build directories left out.
SOURCES        = $(shell find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)

.PHONY: all deps deps-run build sample run test fuzz format format-check bench package \
        package-roundtrip consumer coverage-picture clean

all: build

deps:
	@sh scripts/install-deps test

# Only what building and running need: make build and make run do not install the test tools.
deps-run:
	@sh scripts/install-deps run

# Quiet once built: no configure, target or directory chatter, only what is compiled (CMake's
# errors and warnings still show on standard error).
build: deps-run
	@cmake -S . -B $(BUILD_RELEASE) -DCMAKE_BUILD_TYPE=Release -DGRANEX_TESTS=OFF \
	  -DCMAKE_TARGET_MESSAGES=OFF \
	  -DGRANEX_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD_RELEASE) -j $(JOBS) -- --no-print-directory

# The sample is made again only when mkrdr has changed.
sample: build
	@mkdir -p $(dir $(SAMPLE))
	@[ $(SAMPLE) -nt $(MKRDR) ] || $(MKRDR) --sample $(SAMPLE)

# Times show as UTC text with the project's leap-second table unless the caller names another.
run: sample
	@LEAP_SECOND_FILENAME="$${LEAP_SECOND_FILENAME:-$(CURDIR)/data/IETTime.dat}" \
	  $(BUILD_RELEASE)/granex/granex $(ARGS)

# The last lines name each test that was skipped, with its reason, from CTest's JUnit file;
# the status is CTest's.
test: deps
	cmake -S . -B $(BUILD_TEST) -DCMAKE_BUILD_TYPE=Debug -DGRANEX_SANITIZE=ON -DGRANEX_WERROR=ON
	cmake --build $(BUILD_TEST) -j $(JOBS)
	cd $(BUILD_TEST) && rm -f ctest-results.xml && \
	  { ctest --output-on-failure -j $(JOBS) --output-junit ctest-results.xml; status=$$?; \
	    /usr/bin/python3 $(CURDIR)/scripts/skipped-tests ctest-results.xml; exit $$status; }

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
	cmake --build build/bench -j $(JOBS) --target granex_bench xtce_bench
	build/bench/bench/granex_bench $(BENCH_ARGS)
	build/bench/bench/xtce_bench
	PYTHONPATH=build/bench/python /usr/bin/python3 bench/xtce_tool_bench.py --granex build/bench/granex/granex --data build/bench/data/xtce tests/data/edos/P1590011AAAAAAAAAAAAAT21099051420501.PDS tests/data/xtce/jpss/jpss1_geolocation_xtce_v1.xml
	PYTHONPATH=build/bench/python /usr/bin/python3 bench/python_bench.py --granex build/bench/granex/granex build/bench/data/pass.h5
	/usr/bin/python3 bench/mkpds_bench.py --mkpds build/bench/tools/mkpds/mkpds --granex build/bench/granex/granex build/bench/data/pass.h5
	PYTHONPATH=build/bench/python /usr/bin/python3 bench/url_bench.py --granex build/bench/granex/granex build/bench/data/pass.h5
	PYTHONPATH=build/bench/python /usr/bin/python3 bench/thread_bench.py --mkrdr build/bench/tools/mkrdr/mkrdr --data build/bench/data/threads
	/usr/bin/python3 bench/url_fault_bench.py --granex build/bench/granex/granex build/bench/data/pass.h5

# The Debian packages (granex, python3-granex, granex-dev), built with all of Debian's hardening
# flags for /usr, and linted when lintian is installed.
BUILDFLAGS := DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: deps
	@[ -f $(BUILD_PACKAGE)/CMakeCache.txt ] || \
	  CFLAGS="$$($(BUILDFLAGS) CFLAGS) $$($(BUILDFLAGS) CPPFLAGS)" \
	  CXXFLAGS="$$($(BUILDFLAGS) CXXFLAGS) $$($(BUILDFLAGS) CPPFLAGS)" \
	  LDFLAGS="$$($(BUILDFLAGS) LDFLAGS)" \
	  cmake -S . -B $(BUILD_PACKAGE) -DCMAKE_BUILD_TYPE=Release -DGRANEX_TESTS=OFF \
	    -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD_PACKAGE) -j $(JOBS)
	rm -f $(BUILD_PACKAGE)/*.deb
	cd $(BUILD_PACKAGE) && cpack -G DEB
	@if command -v lintian >/dev/null 2>&1; then \
	  echo "lintian" $(BUILD_PACKAGE)/*.deb; \
	  lintian --fail-on error $(BUILD_PACKAGE)/*.deb; \
	else \
	  echo "make package: lintian is not installed, the package is not linted"; \
	fi

# Installs each package, uses what it installed, removes them again (as root; CI runs it).
package-roundtrip: package
	sh scripts/package-roundtrip $(BUILD_PACKAGE)/*.deb

# The consumer project of tests/package_consumer against a local installation, no root needed.
consumer: sample
	@cmake --install $(BUILD_RELEASE) --prefix $(CURDIR)/build/stage >/dev/null
	@cmake -S tests/package_consumer -B build/consumer \
	  -DCMAKE_PREFIX_PATH=$(CURDIR)/build/stage >/dev/null
	@cmake --build build/consumer -- --no-print-directory
	build/consumer/granex_consumer $(SAMPLE) data/IETTime.dat

# The README's picture of coverage, drawn again with granex.plot from data the project carries
# (matplotlib: python3-matplotlib, which make deps installs).
coverage-picture: build
	@sh scripts/coverage-picture $(BUILD_RELEASE) docs/coverage.png

clean:
	rm -rf build
