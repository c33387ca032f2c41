# Thin wrapper over CMake. `make` builds, `make test` builds and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
PYTHON ?= /usr/bin/python3
JOBS ?= $(shell nproc)
CMAKE_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=$(PYTHON)
# The sanitizer build uses Clang and build/ uses the default GCC, so every run compiles the tree
# with both. Options of the sanitizer build go into ASAN_CMAKE_ARGS; with NY_FUZZ it also runs
# every fuzz target once over its corpus.
ASAN_CC = clang
ASAN_CXX = clang++
ASAN_CMAKE_ARGS = -DCMAKE_C_COMPILER=$(ASAN_CC) -DCMAKE_CXX_COMPILER=$(ASAN_CXX) -DNY_SANITIZE=ON \
  -DNY_FUZZ=ON -DNY_WERROR=ON
TSAN_CMAKE_ARGS = -DCMAKE_C_COMPILER=$(ASAN_CC) -DCMAKE_CXX_COMPILER=$(ASAN_CXX) -DNY_SANITIZE_THREAD=ON \
  -DNY_WERROR=ON
# The programs of the security library's threaded units that run once more under
# ThreadSanitizer: sockets and their connector threads, the server thread, events, pipes; and the
# TLS engine (receive buffer, controllers and their background receive, handshakes against
# peers on loopback); the web stack (aborts from another thread, the pools' validation thread, the
# WebSocket client's receive and interval threads). Each takes well under a minute there.
TSAN_TESTS = tests/security/foundation/security_foundation_tests \
  tests/security/tls/security_tls_tests tests/security/web/security_web_tests
# Threaded cases of other suites, as program:filter: the page codec's connections on several
# threads (its own files, WAL, a shared cache and its re-keys).
TSAN_FILTERED = tests/sqlite/sqlite_tests:LiteCodecThreads.*

.PHONY: all deps configure build test asan tsan fuzz install format format-check bench demo clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >$(BUILD).configure.log 2>&1 || { cat $(BUILD).configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The layout is checked first, in seconds. The C++ suites run twice: as built, and under
# AddressSanitizer and UndefinedBehaviorSanitizer; the threaded ones a third time under
# ThreadSanitizer. Each GoogleTest suite and each Python test file is a CTest test of its own
# (program.Suite, python.test_file, python37.test_file). Every build the tests run treats a
# warning in our own code as an error; a plain `make` keeps what build/ was configured with.
test: CMAKE_ARGS += -DNY_WERROR=ON
test: format-check build asan tsan
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A folder configured with another compiler starts afresh: on a change of compiler CMake empties
# its cache and would drop the options. It runs the C++ suites, not the Python files.
asan: deps
	@grep -qs '^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?$(ASAN_CXX)$$' $(ASAN_BUILD)/CMakeCache.txt || rm -rf $(ASAN_BUILD)
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_ARGS) $(ASAN_CMAKE_ARGS) >$(ASAN_BUILD).configure.log 2>&1 || { cat $(ASAN_BUILD).configure.log; exit 1; }
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -E '^python(37)?\.'

# Builds only the threaded suites' programs: a race report fails the run.
tsan: deps
	@grep -qs '^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?$(ASAN_CXX)$$' $(TSAN_BUILD)/CMakeCache.txt || rm -rf $(TSAN_BUILD)
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_ARGS) $(TSAN_CMAKE_ARGS) >$(TSAN_BUILD).configure.log 2>&1 || { cat $(TSAN_BUILD).configure.log; exit 1; }
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(notdir $(TSAN_TESTS)) \
	  $(notdir $(foreach t,$(TSAN_FILTERED),$(firstword $(subst :, ,$(t)))))
	@for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/$$t --gtest_brief=1 || exit 1; \
	done
	@for t in $(TSAN_FILTERED); do \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/$${t%%:*} --gtest_brief=1 \
	    --gtest_filter="$${t#*:}" || exit 1; \
	done

# Every fuzz target for FUZZ_SECONDS seconds, four at a time, in a clang build of its own with the
# sanitizers; fails on any report (the failing input is kept in $(FUZZ_BUILD)/fuzz/artifacts).
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) $(CMAKE_ARGS) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNY_FUZZ=ON >$(FUZZ_BUILD).configure.log 2>&1 || { cat $(FUZZ_BUILD).configure.log; exit 1; }
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS) 4

# Puts the module where $(PYTHON) imports it from: the system site folder as root, else the
# user's; with PREFIX=dir, into dir's lib/pythonX.Y/site-packages (a virtual environment's, say).
# The copy is stripped: the build keeps its debug information, the installed module does not.
install: build
	@dest=$$($(PYTHON) -c 'import os, site, sys, sysconfig; p = sys.argv[1]; \
	  print(sysconfig.get_path("platlib", "posix_prefix", {"base": p, "platbase": p}) if p \
	        else sysconfig.get_path("platlib") if os.geteuid() == 0 \
	        else site.getusersitepackages())' "$(PREFIX)") && \
	mkdir -p "$$dest" && \
	install -m 0755 -s $(BUILD)/python/sqlite$$($(PYTHON) -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))') "$$dest/" && \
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
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BUILD).configure.log \
	  $(ASAN_BUILD).configure.log $(TSAN_BUILD).configure.log $(FUZZ_BUILD).configure.log
