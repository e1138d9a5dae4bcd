# Front door over CMake. `make` builds the tool (Release), `make run` converts the shipped example
# document in a scratch folder, `make install PREFIX=...` puts ostravel in PREFIX/bin, and
# `make test` builds and runs every test three times: plain, under AddressSanitizer +
# UndefinedBehaviorSanitizer, and built with the portable byte code only (the form every machine
# without SSE2 runs). Test builds treat warnings as errors.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build/release
ASAN_BUILD ?= build/asan
PORTABLE_BUILD ?= build/portable
PREFIX ?= /usr/local
CMAKE ?= cmake
# Further CMake settings for every build below, such as a link base of the reports:
# `make install CMAKE_ARGS=-DOSTRAVEL_ADVISORY_BASE_URL=https://...`. A build tree keeps them for
# its later builds.
CMAKE_ARGS ?=
TEST_FLAGS = -DOSTRAVEL_TESTS=ON -DOSTRAVEL_WERROR=ON

.PHONY: all build test test-plain test-asan test-portable run install bench fuzz format clean

all: build

# Only the tool: the test framework is not needed for it.
build:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target ostravel

test: test-plain test-asan test-portable

test-plain:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(TEST_FLAGS) $(CMAKE_ARGS)
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAVEL_SANITIZE=ON $(TEST_FLAGS) $(CMAKE_ARGS)
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test-portable:
	$(CMAKE) -S . -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=Release -DOSTRAVEL_PORTABLE=ON $(TEST_FLAGS) $(CMAKE_ARGS)
	$(CMAKE) --build $(PORTABLE_BUILD) -j $(JOBS)
	cd $(PORTABLE_BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run
	@cp examples/state.json $(BUILD)/run/state.json
	@echo "== ostravel $(BUILD)/run/state.json"
	@cd $(BUILD)/run && ../ostravel state.json; code=$$?; \
	  echo "== exit code $$code"; \
	  echo "== reports:"; find . -name '*.sarif.json' -o -name '*.sarif' | sort | sed 's|^\./|   $(BUILD)/run/|'; \
	  echo "== saved document: $(BUILD)/run/state.json"; exit $$code

install: build
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

# Release build, generated documents of about 10, 40 and 160 MB, whole-run timings against jq,
# and the micro-benchmarks.
bench:
	bench/run.sh

# Every libFuzzer target under ASan + UBSan for FUZZ_SECONDS each (clang).
FUZZ_SECONDS ?= 60
fuzz:
	fuzz/run.sh $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf build
