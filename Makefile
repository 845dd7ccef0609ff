# make demo   - install what is missing, build, and show the utility at work in a sandbox host
# make check  - install what is missing, build plain and with ASan+UBSan, run every test in both

BUILD     := build
SAN_BUILD := build-san
JOBS      ?= 2

.PHONY: demo check deps build build-san bench

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD)

build-san: deps
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVLX_SANITIZE=ON >/dev/null
	@cmake --build $(SAN_BUILD)

demo: build
	@$(BUILD)/vlxsandbox /bin/bash -s < scripts/demo

check: build build-san
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

bench: build
	@bench/startup
