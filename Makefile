# The shared vocabulary: deps · build · run · test · bench.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON := /usr/bin/python3

.PHONY: deps deps-run deps-test deps-bench build web native run test test-layers test-format test-unit test-page test-e2e test-fuzz test-package bench clean \
	install uninstall deb

# The Debian packages of scripts/packages.txt, by group, and the page's npm packages: what the
# program needs to build and run; that and the test tools; that and the peers of the benchmark.
deps:
	scripts/bootstrap
deps-run:
	scripts/bootstrap run
deps-test:
	scripts/bootstrap run test
deps-bench:
	scripts/bootstrap run test bench

# The page, built again only when a file it is made from (or type-checked with) is newer than the built
# page; its npm packages are installed first when a clone has none, or older ones than its lock file.
WEB_SOURCES := $(shell find web/src web/tests -type f) $(addprefix web/,index.html package.json package-lock.json \
	tsconfig.json vite.config.ts)

web: dist/index.html

dist/index.html: $(WEB_SOURCES)
	[ web/node_modules/.package-lock.json -nt web/package-lock.json ] || (cd web && npm ci --no-audit --no-fund)
	cd web && npm run build

# CMake is run once to make the build folder; ninja runs it again itself when a CMakeLists.txt changes.
native: web
	[ -f $(BUILD)/build.ninja ] || cmake -S native -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

build: native

run: deps-run build
	scripts/run-glintra

# Some tests need root (see scripts/with-sudo): another user is asked for sudo at once, before
# anything is installed or built.
test:
	scripts/with-sudo "make test: some tests need root" \
		$(MAKE) deps-test build test-layers test-format test-unit test-page test-fuzz test-e2e test-package

# No folder of the native sources includes one above it.
test-layers:
	scripts/check-layers

# The native sources are formatted as .clang-format says (scripts/check-format --fix formats them).
test-format:
	scripts/check-format

# Native unit tests, and the shell's integration tests on a virtual display of their own.
test-unit:
	scripts/with-session ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every parser that takes outside input under a coverage-guided fuzzer, all at once, for a bounded time.
test-fuzz:
	scripts/fuzz 45

test-page:
	cd web && npm test

# The tests of folders that cannot be written mount a file system over them.
test-e2e:
	scripts/with-sudo "make test-e2e: the tests of unwritable folders need root" $(PYTHON) -m pytest -q tests/e2e

# The program as a user installs it: its desktop entry and AppStream file pass their validators,
# then an install into a staging folder, and the Debian package installed with apt into a bare
# Debian 12 system under build/package-root (never on this machine) run under a virtual desktop
# (tests/e2e/test_package.py). Making and filling that system needs root: sudo for another user.
test-package:
	desktop-file-validate native/data/$(APP_ID).desktop
	appstreamcli validate --no-net native/data/$(APP_ID).metainfo.xml
	scripts/with-sudo "make test-package: the bare Debian system needs root" \
		$(PYTHON) -m pytest -q tests/e2e/test_package.py --package

# Installation. `make install` puts the files below under PREFIX (DESTDIR in front of it for a
# staging folder); `make uninstall` removes exactly these. The program proper and the web-process
# helper live in the program's own library folder, which the launcher finds from where it runs
# (bin/../lib/glintra).
# Both use the program as built: `make build` first.
PREFIX ?= /usr/local
APP_ID := dev.glintra.glintra
DEST = $(DESTDIR)$(PREFIX)
INSTALLED := bin/glintra lib/glintra/libglintra-program.so lib/glintra/webext/libglintra_webext.so \
	share/applications/$(APP_ID).desktop share/metainfo/$(APP_ID).metainfo.xml \
	$(foreach size,32x32 128x128 256x256,share/icons/hicolor/$(size)/apps/$(APP_ID).png)

$(BUILD)/glintra:
	$(MAKE) build

install: $(BUILD)/glintra
	install -Dm755 $(BUILD)/glintra $(DEST)/bin/glintra
	install -Dm644 $(BUILD)/libglintra-program.so $(DEST)/lib/glintra/libglintra-program.so
	install -Dm644 $(BUILD)/webext/libglintra_webext.so $(DEST)/lib/glintra/webext/libglintra_webext.so
	install -Dm644 native/data/$(APP_ID).desktop $(DEST)/share/applications/$(APP_ID).desktop
	install -Dm644 native/data/$(APP_ID).metainfo.xml $(DEST)/share/metainfo/$(APP_ID).metainfo.xml
	install -Dm644 native/icons/32x32.png $(DEST)/share/icons/hicolor/32x32/apps/$(APP_ID).png
	install -Dm644 native/icons/128x128.png $(DEST)/share/icons/hicolor/128x128/apps/$(APP_ID).png
	install -Dm644 native/icons/128x128@2x.png $(DEST)/share/icons/hicolor/256x256/apps/$(APP_ID).png

uninstall:
	rm -f $(addprefix $(DEST)/,$(INSTALLED))
	for folder in lib/glintra/webext lib/glintra; do [ ! -d $(DEST)/$$folder ] || rmdir $(DEST)/$$folder; done

# The Debian package, $(BUILD)/glintra_<version>_<architecture>.deb (scripts/make-deb).
deb: $(BUILD)/glintra
	BUILD=$(BUILD) scripts/make-deb

bench: deps-bench build
	scripts/bench

clean:
	rm -rf $(BUILD) dist
