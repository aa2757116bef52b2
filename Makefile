# Entry points: `make run` builds and starts the program, `make test`
# builds everything and runs the tests, `make web` builds the web page
# $(WEB_BUILD)/potential.html. They install missing Debian packages.
BUILD ?= build
WEB_BUILD ?= build-web
JOBS ?= $(shell nproc)

.PHONY: all run test build deps test-deps web web-deps bench format clean

all: build

deps:
	@./scripts/install-deps.sh

test-deps:
	@./scripts/install-deps.sh --test

web-deps:
	@./scripts/install-deps.sh --web

# The same program for the browser, one self-contained HTML file.
web: web-deps
	emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WEB_BUILD) -j $(JOBS)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/potential

test: test-deps build web
	cmake -S . -B $(BUILD) -DPOTENTIAL_WEB_PAGE=$(abspath $(WEB_BUILD))/potential.html
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOTENTIAL_SANITIZE=ON -DPOTENTIAL_BENCH=OFF
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS)

bench: build
	./$(BUILD)/bench/bench_field

format:
	clang-format -i $$(find potential console_graphics tests bench -name '*.cpp' -o -name '*.hpp')

clean:
	rm -rf $(BUILD) $(WEB_BUILD)
