# Entry points: `make run` builds and starts the program, `make test`
# builds everything and runs the tests, `make web` builds the web page
# $(WEB_BUILD)/potential.html. They install missing Debian packages.
# `make install` puts the program, its manual page, a desktop entry and the
# README under PREFIX (DESTDIR in front of it, for packaging).
BUILD ?= build
WEB_BUILD ?= build-web
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
ARGS ?=

.PHONY: all run test build configure deps test-deps web web-deps bench figure install format clean

all: build

deps:
	@./scripts/install-deps.sh

test-deps:
	@./scripts/install-deps.sh --test

web-deps:
	@./scripts/install-deps.sh --web

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program alone, not the tests and benchmarks; make run ARGS="500 -o map.png"
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target potential
	$(abspath $(BUILD))/potential $(ARGS)

# The same program for the browser, one self-contained HTML file.
web: web-deps
	emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WEB_BUILD) -j $(JOBS)

# What is installed is built first: the program and its manual page.
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target potential manual
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

test: test-deps build web
	cmake -S . -B $(BUILD) -DPOTENTIAL_WEB_PAGE=$(abspath $(WEB_BUILD))/potential.html
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOTENTIAL_SANITIZE=ON -DPOTENTIAL_BENCH=OFF
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS)

# The README's figure: a bar of 300 with its equipotentials, beside the map
# of its error against the exact potential.
figure: configure
	cmake --build $(BUILD) -j $(JOBS) --target potential
	$(abspath $(BUILD))/potential --view=none --figure=docs/bar-300.png --figure-scale=2 \
	  --show=both --contours 300 </dev/null >/dev/null

bench: build
	./$(BUILD)/bench/bench_field
	./$(BUILD)/bench/bench_numerics

format:
	clang-format -i $$(find potential console_graphics tests bench -name '*.cpp' -o -name '*.hpp')

clean:
	rm -rf $(BUILD) $(WEB_BUILD)
