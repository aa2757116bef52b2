# Entry points: `make run` builds and starts the program, `make check`
# builds the desktop program and runs its tests (the quick loop), `make
# test` builds everything and runs every test (what CI runs), `make web`
# builds the web page $(WEB_BUILD)/potential.html. They install missing
# Debian packages.
# `make install` puts the program, its manual page, a desktop entry and the
# README under PREFIX (DESTDIR in front of it, for packaging).
BUILD ?= build
WEB_BUILD ?= build-web
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
ARGS ?=
# Warnings are errors in CI builds (CI=true), or when asked: WERROR=ON.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)
NATIVE = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOTENTIAL_WERROR=$(WERROR)

.PHONY: all run check test build configure deps check-deps test-deps web web-deps bench bench-web \
        figure install format po clean

all: build

deps:
	@./scripts/install-deps.sh

check-deps:
	@./scripts/install-deps.sh --check

test-deps:
	@./scripts/install-deps.sh --test

web-deps:
	@./scripts/install-deps.sh --web

configure: deps
	cmake -S . -B $(BUILD) $(NATIVE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program alone, not the tests and benchmarks; make run ARGS="500 -o map.png"
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target potential
	$(abspath $(BUILD))/potential $(ARGS)

# The same program for the browser, one self-contained HTML file.
web: web-deps
	emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DPOTENTIAL_WERROR=$(WERROR)
	cmake --build $(WEB_BUILD) -j $(JOBS)

# What is installed is built first: the program (its manual page with it).
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target potential
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The desktop build and its tests alone: no web page, no sanitizers.
check: check-deps
	cmake -S . -B $(BUILD) $(NATIVE) -DPOTENTIAL_WEB_PAGE=
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Everything: the desktop build's tests and the web page's; the tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer; and those that start
# threads (label `threads`) under ThreadSanitizer, but for the kernels'
# comparisons with the reference, which run on one thread. ThreadSanitizer
# writes each report into $(BUILD)-tsan/reports/ and leaves the tests' status
# alone; any report with a frame of ours fails the run, and one wholly inside
# libraries we do not own is printed and does not.
TSAN_REPORTS = $(abspath $(BUILD))-tsan/reports
test: test-deps web
	cmake -S . -B $(BUILD) $(NATIVE) -DPOTENTIAL_WEB_PAGE=$(abspath $(WEB_BUILD))/potential.html
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)-sanitize $(NATIVE) -DPOTENTIAL_SANITIZE=ON -DPOTENTIAL_BENCH=OFF
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)-tsan $(NATIVE) -DPOTENTIAL_TSAN=ON -DPOTENTIAL_BENCH=OFF
	cmake --build $(BUILD)-tsan -j $(JOBS)
	rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	TSAN_OPTIONS="log_path=$(TSAN_REPORTS)/report exitcode=0" ctest --test-dir $(BUILD)-tsan \
	  -L threads -E SamePotentialAsTheReference --output-on-failure -j $(JOBS); status=$$?; \
	sh scripts/tsan-ours.sh $(CURDIR) $$(ls -d $(TSAN_REPORTS)/* 2>/dev/null) || exit 1; \
	exit $$status

# The README's figure: a bar of 300 with its equipotentials and field lines,
# beside the map of its error against the exact potential.
figure: configure
	cmake --build $(BUILD) -j $(JOBS) --target potential
	$(abspath $(BUILD))/potential --view=none --figure=docs/bar-300.png --figure-scale=2 \
	  --show=both --contours --field-lines 300 </dev/null >/dev/null

bench: build
	./$(BUILD)/bench/bench_field
	./$(BUILD)/bench/bench_numerics

# The web page in headless Chromium beside the native program on one core.
bench-web: test-deps build web
	node bench/bench_page.mjs $(BUILD) $(WEB_BUILD) web

# The template of the messages made again from the sources (po/template.cmake),
# and each language's catalogue brought up to it: its new messages are there
# to translate, those changed are marked fuzzy, those gone are dropped.
po: deps
	cmake -DOUTPUT=po/potential.pot -P po/template.cmake
	for language in $$(grep -v '^#' po/LINGUAS); do \
	  msgmerge --quiet --update --backup=none po/$$language.po po/potential.pot && \
	  msgattrib --no-obsolete -o po/$$language.po po/$$language.po || exit 1; \
	done

format:
	clang-format -i $$(find potential console_graphics tests bench -name '*.cpp' -o -name '*.hpp')

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-tsan $(WEB_BUILD)
