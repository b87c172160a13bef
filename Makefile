# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 300
DEMO       ?= $(CURDIR)/demo/Demo

.PHONY: all setup configure build test e2e run bench fuzz torture asan tsan clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -LE e2e_whole

# Only the bookkeeper's whole year under Xvfb and the two broken runs (`make test` runs the year's short path
# and the broken runs); pictures and logs in build/test-output/e2e*.
e2e: build
	@cd $(BUILD) && ctest -R '^e2e_(whole_year|broken_)' --output-on-failure

run: build
	@if [ -x $(BUILD)/vorlix ]; then \
	  mkdir -p "$(DEMO)/db" && cd "$(DEMO)" && exec $(CURDIR)/$(BUILD)/vorlix; \
	else \
	  echo "Everything builds, but the program itself is not built yet (shell/main.cpp does not exist)."; \
	fi

bench: build
	@bash scripts/bench.sh $(BUILD)

fuzz: setup
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DORVEX_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

torture: build
	@bash scripts/torture.sh $(BUILD)

asan: setup
	@cmake -S . -B build-asan -G Ninja -DORVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -LE e2e_whole

tsan: setup
	@cmake -S . -B build-tsan -G Ninja -DORVEX_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target orvex_tsan_tests
	@cd build-tsan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -L tsan

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) build-asan build-tsan
