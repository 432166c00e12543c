# Dulk: the two commands are `make run` and `make test`.
PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libgmp-dev \
            libsdl2-dev libvterm-dev clang-format
JOBS ?= $(shell nproc)
CMAKE_CONFIGURE = cmake -S . -G Ninja -Wno-dev

.PHONY: all deps run test test-plain test-asan test-tsan format format-check bench exhaustive clean

all: deps
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build --target dulk -j $(JOBS)

deps:
	@scripts/ensure-packages $(PACKAGES)

run: all
	@./build/dulk $(ARGS)

# Every test: the plain build, then ASan + UBSan, then the sound clock under TSan.
test: deps format-check test-plain test-asan test-tsan

test-plain:
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=ON >/dev/null
	@cmake --build build -j $(JOBS)
	@cd build && ctest --output-on-failure -j $(JOBS) -LE 'exhaustive|bench'

test-asan:
	@$(CMAKE_CONFIGURE) -B build-asan -DBUILD_TESTING=ON -DDULK_SANITIZE=address >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS) -LE 'exhaustive|bench'

test-tsan:
	@$(CMAKE_CONFIGURE) -B build-tsan -DBUILD_TESTING=ON -DDULK_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target tsan_tests
	@cd build-tsan && ctest --output-on-failure -L tsan

# Not part of `make test`: the benchmarks (figures, not pass/fail timings) and the
# check of the number format against a big-number reference for all 2^32 values.
bench: deps
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=ON >/dev/null
	@cmake --build build -j $(JOBS)
	@cd build && ctest --output-on-failure -V -L bench

exhaustive: deps
	@$(CMAKE_CONFIGURE) -B build -DBUILD_TESTING=ON >/dev/null
	@cmake --build build -j $(JOBS) --target format_exhaustive
	@cd build && ctest --output-on-failure -V -L exhaustive

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	@clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan
