# The shared vocabulary: deps · build · run · test · bench.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON := /usr/bin/python3

.PHONY: deps build web native run test test-unit test-page test-e2e test-fuzz bench clean

deps:
	scripts/bootstrap

# The page; its npm packages are installed first when a fresh clone has none.
web:
	[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund)
	cd web && npm run build

native: web
	cmake -S native -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

build: native

run: deps build
	scripts/run-glintra

test: deps build
	$(MAKE) test-unit test-page test-fuzz test-e2e

# Native unit tests, and the shell's integration tests on a virtual display of their own.
test-unit:
	scripts/with-session ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The settings decoder under a coverage-guided fuzzer, for a bounded time.
test-fuzz:
	scripts/fuzz-settings 20

test-page:
	cd web && npm test

test-e2e:
	$(PYTHON) -m pytest -q tests/e2e

bench: deps build
	scripts/bench

clean:
	rm -rf $(BUILD) dist
