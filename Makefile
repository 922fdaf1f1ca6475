# Every target installs what it needs first, so each works as the only command on a fresh machine.
.PHONY: deps build test build-asan test-asan demo bench clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default

test: build
	@ctest --preset default

build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan

test-asan: build-asan
	@ctest --preset asan

demo: build
	@scripts/demo

bench: build
	@bench/run

clean:
	rm -rf build build-asan
