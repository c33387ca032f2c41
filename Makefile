# Thin wrapper over CMake. `make` builds, `make test` builds and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
PYTHON ?= /usr/bin/python3
JOBS ?= $(shell nproc)
CMAKE_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=$(PYTHON)
# The sanitizer build uses Clang and build/ uses the default GCC, so every run compiles the tree
# with both. Options of the sanitizer build go into ASAN_CMAKE_ARGS.
ASAN_CC = clang
ASAN_CXX = clang++
ASAN_CMAKE_ARGS = -DCMAKE_C_COMPILER=$(ASAN_CC) -DCMAKE_CXX_COMPILER=$(ASAN_CXX) -DNY_SANITIZE=ON

.PHONY: all deps configure build test asan install format format-check bench demo clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >$(BUILD).configure.log 2>&1 || { cat $(BUILD).configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The layout is checked first, in seconds. The C++ suites run twice: as built, and under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test: format-check build asan
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A folder configured with another compiler starts afresh: on a change of compiler CMake empties
# its cache and would drop the options.
asan: deps
	@grep -qs '^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?$(ASAN_CXX)$$' $(ASAN_BUILD)/CMakeCache.txt || rm -rf $(ASAN_BUILD)
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_ARGS) $(ASAN_CMAKE_ARGS) >$(ASAN_BUILD).configure.log 2>&1 || { cat $(ASAN_BUILD).configure.log; exit 1; }
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -E python

# Puts the module where $(PYTHON) imports it from: the system site folder as root, else the
# user's; with PREFIX=dir, into dir's lib/pythonX.Y/site-packages (a virtual environment's, say).
install: build
	@dest=$$($(PYTHON) -c 'import os, site, sys, sysconfig; p = sys.argv[1]; \
	  print(sysconfig.get_path("platlib", "posix_prefix", {"base": p, "platbase": p}) if p \
	        else sysconfig.get_path("platlib") if os.geteuid() == 0 \
	        else site.getusersitepackages())' "$(PREFIX)") && \
	mkdir -p "$$dest" && \
	install -m 0755 $(BUILD)/python/sqlite$$($(PYTHON) -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))') "$$dest/" && \
	echo "installed the module sqlite into $$dest"

# Rewrites the C++ sources that differ from .clang-format; format-check names them and fails.
format: deps
	@scripts/format --fix

format-check: deps
	@scripts/format

# Builds the module and runs the quick start with it.
demo: build
	@PYTHONPATH=$(BUILD)/python $(PYTHON) examples/quickstart.py

# Benchmarks print their figures; they are not timed tests.
bench: build
	@set -e; for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; "$$b"; done
	@set -e; for p in bench/*.py; do [ -f "$$p" ] || continue; echo "== $$p"; PYTHONPATH=$(BUILD)/python $(PYTHON) "$$p"; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BUILD).configure.log $(ASAN_BUILD).configure.log
