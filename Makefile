# Front door over CMake. `make` builds Release, `make test` runs every test twice
# (plain, then under AddressSanitizer + UndefinedBehaviorSanitizer), `make run`
# converts the shipped example document in a scratch folder.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build/release
ASAN_BUILD ?= build/asan
CMAKE ?= cmake

.PHONY: all build test test-plain test-asan run bench fuzz format clean

all: build

build:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build $(BUILD) -j $(JOBS)

test: test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAVEL_SANITIZE=ON
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

run: build
	@rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run
	@cp examples/state.json $(BUILD)/run/state.json
	@echo "== ostravel $(BUILD)/run/state.json"
	@cd $(BUILD)/run && ../ostravel state.json; code=$$?; \
	  echo "== exit code $$code"; \
	  echo "== reports:"; find . -name '*.sarif.json' -o -name '*.sarif' | sort | sed 's|^\./|   $(BUILD)/run/|'; \
	  echo "== saved document: $(BUILD)/run/state.json"; exit $$code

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
