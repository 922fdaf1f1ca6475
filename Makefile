# Every target installs what it needs first, so each works as the only command on a fresh machine.
.PHONY: deps build test build-asan test-asan format-check demo bench bundle clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

test: build
	@ctest --preset default

# The sanitizer build, and beside it the fuzz targets, which libFuzzer needs built with clang.
build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

test-asan: build-asan
	@ctest --preset asan
	@ctest --preset fuzz

# The tracked sources as .clang-format lays them out; lists the files that differ.
format-check: deps
	@git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror

# Only the programs the demo runs; the tests and benchmarks are built by `make test` and `make bench`.
demo: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target demo_programs
	@scripts/demo

bench: build
	@bench/run

# The release tarball: an optimised, stripped Velmar.app, in build-release/.
bundle: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@scripts/bundle build-release

clean:
	rm -rf build build-asan build-fuzz build-release
