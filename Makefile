# Dulk: the two commands are `make run` and `make test`.
# The Debian packages, one list per command; each command installs its own list
# and nothing more (scripts/ensure-packages; without root it prints the one
# apt-get line to run). To add a package, add it to the list of the command
# that needs it: `make test` takes every list.
#
# `make`, `make run`, `make install`: the compiler, CMake, Ninja, pkg-config, the
# SDL2 and terminfo headers, the SDL2 library the program loads at run time, and
# the console fonts the window's glyphs are built from.
PACKAGES_RUN := cmake ninja-build g++ pkg-config libsdl2-dev libsdl2-2.0-0 libncurses-dev \
	console-data
# `make deb`: the above and what packs the package (dpkg-buildflags,
# dpkg-shlibdeps, and file, which CPack runs on the program).
PACKAGES_DEB := $(PACKAGES_RUN) dpkg-dev file
# `make web`: emscripten, Node.js with npm (Debian packs npm on its own; some
# Node.js packages carry it) and the console fonts the text mode's glyphs are
# built from.
PACKAGES_WEB := cmake ninja-build emscripten nodejs console-data \
	$(if $(shell command -v npm),,npm)
# `make fuzz`: clang with libFuzzer and the sanitizers' runtime, and the libraries the
# targets link.
PACKAGES_FUZZ := $(PACKAGES_RUN) clang libclang-rt-14-dev libgmp-dev libvterm-dev
# `make test`: every list above, and what only the tests use: GoogleTest, GMP,
# libvterm and zlib (the renderer's test reads the font file); clang-format; the
# private sound servers; GNU screen, tmux and a Latin-1 locale; Chromium for the
# page; the package checkers; Xvfb, a window manager (openbox, for full screen)
# and the X tools that drive and read back the window; gdb for the stacks of a sound server test's run that does not end in
# time.
PACKAGES_TEST_ONLY := clang-format libgtest-dev libgmock-dev libgmp-dev libvterm-dev \
	zlib1g-dev pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus-daemon \
	screen tmux locales chromium lintian mandoc groff-base desktop-file-utils \
	xvfb openbox xdotool libx11-dev libxtst-dev x11-utils gdb
PACKAGES_TEST := $(sort $(PACKAGES_RUN) $(PACKAGES_DEB) $(PACKAGES_WEB) $(PACKAGES_FUZZ) \
	$(PACKAGES_TEST_ONLY))
# The arm64 build (`make test-arm64`, part of `make test`): the cross compiler, qemu,
# and the arm64 versions of the libraries. Installed on their own, because the
# ":arm64" ones install only once the arm64 architecture is enabled, which
# scripts/ensure-arm64-packages does.
PACKAGES_ARM64 := g++-aarch64-linux-gnu qemu-user pkg-config:arm64 libgtest-dev:arm64 \
	libgmock-dev:arm64 libgmp-dev:arm64 libsdl2-dev:arm64 libvterm-dev:arm64 \
	libncurses-dev:arm64 zlib1g-dev:arm64
ENSURE = scripts/ensure-packages
JOBS ?= $(shell nproc)
# Tests at once: twice the cores, as most of them wait on a pseudo-terminal, a
# sound server, a child process or the emulator rather than compute. The package
# test, which compiles, and the cases that judge sound in real time count as two.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
FUZZ_SECONDS ?= 20
CMAKE_CONFIGURE = cmake -S . -G Ninja -Wno-dev
PREFIX ?= /usr/local

.PHONY: build-plain run-plain build-asan run-asan build-tsan run-tsan build-arm64 build-arm64-tree run-arm64 build-fuzz run-fuzz all deps deps-run deps-deb deps-web deps-fuzz deps-test deps-arm64 run install uninstall deb test test-plain test-asan test-tsan test-arm64 test-web web serve-web bench-web node-deps fuzz format format-check bench exhaustive clean

all: deps-run
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build --target dulk -j $(JOBS)

deps-run:
	@$(ENSURE) "make run" $(PACKAGES_RUN)
deps-deb:
	@$(ENSURE) "make deb" $(PACKAGES_DEB)
deps-web:
	@$(ENSURE) "make web" $(PACKAGES_WEB)
deps-fuzz:
	@$(ENSURE) "make fuzz" $(PACKAGES_FUZZ)
deps deps-test:
	@$(ENSURE) "make test" $(PACKAGES_TEST)

# The list each command installs, one name a line (`make print-packages-run`, -deb,
# -web, -fuzz, -test, -arm64).
print-packages-%:
	@printf '%s\n' $(PACKAGES_$(shell echo $* | tr a-z A-Z))

deps-arm64:
	@scripts/ensure-arm64-packages $(PACKAGES_ARM64)

run: all
	@./build/dulk $(ARGS)

# Installs under $(PREFIX) (and $(DESTDIR), when given), and removes it again.
install: deps-run
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build -j $(JOBS)
	@DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

uninstall: deps-run
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build -j $(JOBS)
	@DESTDIR="$(DESTDIR)" cmake -DBUILD_DIR=build -DPREFIX="$(PREFIX)" -P cmake/uninstall.cmake

# build/dulk_VERSION_ARCH.deb, from a build tree of its own (build-deb/).
deb: deps-deb
	@rm -f build/dulk_*.deb
	@packaging/build-deb build build-deb $(JOBS)
	@ls build/dulk_*.deb

# Every test: the plain build; then the suites and the other builds as one graph
# of steps, two at a time (one lane of tests, one of builds):
#   tests:  plain suite > page in headless Chromium > arm64 build under qemu > sound
#           clock under TSan > ASan + UBSan suite
#   builds: ASan + UBSan > arm64 > TSan > fuzz, then each fuzz target for a short time
# A suite starts when the one before it has ended and its build is there. The ASan +
# UBSan suite, whose program is the slowest, runs alone at the end: beside a compiler
# it missed the deadline of a sample-exact sound case now and then (2 runs of 4 on
# two cores), and beside the fuzz targets a stop-and-continue storm's fg once left it
# stopped again (2 runs of 35; none of 12 alone). The steps of the builds' lane run at
# idle priority (SCHED_IDLE): they take only the CPU time the tests leave, as most of
# them wait on a pseudo-terminal, a sound server, the browser or the emulator. Each
# step's output is printed in one piece when it ends.
test: deps-test deps-arm64 format-check
	@$(MAKE) --no-print-directory build-plain
	@$(MAKE) --no-print-directory -j2 --output-sync=recurse test-steps

# The steps of `make test` after the plain build. Each runs its own make at -j1, so
# that a step never takes the other lane's job slot.
STEP = $(MAKE) --no-print-directory -j1
IDLE_STEP = chrt --idle 0 $(STEP)
.PHONY: test-steps step-run-plain step-test-web step-run-arm64 step-run-tsan step-run-asan \
	step-build-asan step-build-arm64 step-build-tsan step-build-fuzz step-run-fuzz
test-steps: step-run-asan
step-run-plain:
	@$(STEP) run-plain
step-test-web: step-run-plain
	@$(STEP) test-web
step-run-arm64: step-test-web step-build-arm64
	@$(STEP) run-arm64
step-run-tsan: step-run-arm64 step-build-tsan
	@$(STEP) run-tsan
step-run-asan: step-run-tsan step-run-fuzz
	@$(STEP) run-asan
step-build-asan:
	@$(IDLE_STEP) build-asan
step-build-arm64: step-build-asan
	@$(IDLE_STEP) build-arm64-tree
step-build-tsan: step-build-arm64
	@$(IDLE_STEP) build-tsan
step-build-fuzz: step-build-tsan
	@$(IDLE_STEP) build-fuzz
step-run-fuzz: step-build-fuzz
	@$(IDLE_STEP) run-fuzz

build-plain:
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=ON -DDULK_BENCHMARKS=OFF >/dev/null
	@cmake --build build -j $(JOBS)

run-plain:
	@cd build && ctest --output-on-failure -j $(TEST_JOBS) -LE 'exhaustive|bench'

test-plain: build-plain
	@$(MAKE) --no-print-directory run-plain

# The ASan + UBSan suite: this build's unit tests, and the plain build's end-to-end
# tests (labels e2e and window) against this build's program, so that the harnesses
# and the cases are compiled once.
build-asan:
	@$(CMAKE_CONFIGURE) -B build-asan -DBUILD_TESTING=ON -DDULK_BENCHMARKS=OFF -DDULK_E2E_TESTS=OFF \
	  -DDULK_SANITIZE=address >/dev/null
	@cmake --build build-asan -j $(JOBS)

run-asan:
	@cd build-asan && ctest --output-on-failure -j $(TEST_JOBS) -LE 'exhaustive|bench'
	@cd build && DULK_UNDER_TEST=$(CURDIR)/build-asan/dulk DULK_UNDER_TEST_ASAN=1 \
	  ctest --output-on-failure -j $(TEST_JOBS) -L 'e2e|window'

test-asan: build-plain build-asan
	@$(MAKE) --no-print-directory run-asan

build-tsan:
	@$(CMAKE_CONFIGURE) -B build-tsan -DBUILD_TESTING=ON -DDULK_BENCHMARKS=OFF -DDULK_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target tsan_tests

run-tsan:
	@cd build-tsan && ctest --output-on-failure -L tsan

test-tsan: build-tsan
	@$(MAKE) --no-print-directory run-tsan

# The arm64 build, cross-compiled, with every unit test run under qemu-aarch64, the
# plain build's end-to-end tests (but the window's, which the arm64 build never had)
# against the arm64 program under qemu, and the piped sessions of
# tests/sessions/sessions.tsv compared byte for byte with this machine's own build.
# Left out under qemu: the timer driver on its real thread (TimerDriverThread), whose
# tests queue notes of 2 and 3 units (3.4 and 5.1 ms) and need each queued before the
# one sounding ends, in real time. Emulated on a loaded machine the queueing thread
# falls a note behind (4 of 12 runs at 12 at a time on 2 cores; natively 1 of 24):
# that measures the emulator and the load, not the program. They run natively.
# Left out as well: the tests on a private PulseAudio or PipeWire (SoundServerTest,
# PipeWireServerTest), which judge a real-time stream sample for sample; as with the
# timer's, late callbacks under the emulator would measure the emulator (not tried
# there). They run natively.
# Also left out: the tests of the installed files and the Debian package (label
# install), which start the installed program directly and check a package for this
# machine; they run in test-plain.
ARM64_NOT_UNDER_QEMU := ^TimerDriverThread\.|^SoundServerTest\.|^PipeWireServerTest\.
build-arm64: deps-arm64
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=ON >/dev/null
	@cmake --build build -j $(JOBS) --target dulk
	@$(MAKE) --no-print-directory build-arm64-tree

# The arm64 tree alone, against this machine's build/dulk as it stands; with line
# tables only (-g1), enough for a failure's stack.
build-arm64-tree:
	@$(CMAKE_CONFIGURE) -B build-arm64 -DBUILD_TESTING=ON -DDULK_BENCHMARKS=OFF -DDULK_E2E_TESTS=OFF \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
	  -DDULK_REFERENCE_EXE=$(CURDIR)/build/dulk >/dev/null
	@cmake --build build-arm64 -j $(JOBS)

run-arm64:
	@cd build-arm64 && ctest --output-on-failure -j $(TEST_JOBS) -LE 'exhaustive|bench|install' \
	  -E '$(ARM64_NOT_UNDER_QEMU)'
	@cd build && DULK_UNDER_TEST=$(CURDIR)/build-arm64/tests/dulk-launcher \
	  ctest --output-on-failure -j $(TEST_JOBS) -L e2e -E '$(ARM64_NOT_UNDER_QEMU)'

test-arm64: deps-test build-plain deps-arm64
	@$(MAKE) --no-print-directory build-arm64-tree run-arm64

# The page: build-web/site/ holds everything a static host needs, and nothing else
# (build-web/ is emscripten's build tree). The emscripten
# that Debian ships links only with Debian's node modules on NODE_PATH.
WEB_ENV = NODE_PATH=/usr/share/nodejs
WEB_FILES = web/page/index.html web/page/page.css web/page/page.js web/page/worklet.js \
  web/page/manifest.webmanifest data/dulk.svg

node-deps:
	@[ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund --loglevel=error

web: deps-web node-deps
	@$(WEB_ENV) emcmake cmake -S . -G Ninja -Wno-dev -B build-web -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(WEB_ENV) cmake --build build-web -j $(JOBS) --target dulk_web
	@rm -rf build-web/site && mkdir -p build-web/site
	@cp $(WEB_FILES) build-web/dulk.js build-web/dulk.wasm build-web/dulk.worker.js build-web/site/
	@git archive --format=tar.gz -o build-web/site/dulk-source.tar.gz HEAD
	@node web/write-service-worker.mjs build-web/site

serve-web: web
	@node web/serve.mjs build-web/site --port=$(or $(PORT),8080)

test-web: web
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=ON >/dev/null
	@cmake --build build -j $(JOBS) --target web_reference
	@node --test --test-concurrency=1 --test-reporter=spec tests/web/*.test.mjs

# Not part of `make test`: the page's sizes, load time, key echo latency and underruns.
bench-web: web
	@node tests/web/bench.mjs

# Each fuzz target for FUZZ_SECONDS (JOBS at a time) from its seed corpus;
# fails on any finding, which is left in build-fuzz/findings/.
fuzz: build-fuzz
	@$(MAKE) --no-print-directory run-fuzz

build-fuzz: deps-fuzz
	@CC=clang CXX=clang++ $(CMAKE_CONFIGURE) -B build-fuzz -DBUILD_TESTING=OFF -DDULK_SANITIZE=fuzz >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

run-fuzz:
	@scripts/run-fuzz build-fuzz $(FUZZ_SECONDS) $(JOBS)

# Not part of `make test`: the benchmarks (figures, not pass/fail timings) and the
# check of the number format against a big-number reference for all 2^32 values.
bench: deps-test
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=ON -DDULK_BENCHMARKS=ON >/dev/null
	@cmake --build build -j $(JOBS)
	@cd build && ctest --output-on-failure -V -L bench

exhaustive: deps-test
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=ON -DDULK_BENCHMARKS=ON >/dev/null
	@cmake --build build -j $(JOBS) --target format_exhaustive
	@cd build && ctest --output-on-failure -V -L exhaustive

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	@clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan build-deb build-arm64 build-web build-fuzz
