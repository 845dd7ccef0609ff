# make demo   - install what is missing, build, and show the utility at work in a sandbox host
# make check  - install what is missing, build plain, the RPM package and with ASan+UBSan, run
#               every test in both (the package's in the plain one), and every fuzzer for 30 seconds;
#               also compile everything at -O3 and with clang, warnings as errors
# make fuzz   - run every fuzzer for FUZZ_SECONDS (default 600) and keep what widens its corpus
# make e2e    - prepare once (cached in .cache/e2e) and run the end-to-end tier: the utility on a
#               real systemd host with a real firewalld, booted in a throw-away container
# make rpm    - build the RPM package from a source archive of the tracked files, into build/rpm

BUILD     := build
SAN_BUILD := build-san
FUZZ_BUILD := build-fuzz
O3_BUILD  := build-o3
CLANG_BUILD := build-clang
# The project's own builds treat warnings as errors; the CMake default leaves them warnings.
OWN       := -G Ninja -DVLX_WERROR=ON
FUZZ_SECONDS ?= 600
JOBS      ?= 2

.PHONY: demo check deps build build-san build-fuzz build-o3 build-clang fuzz bench rpm e2e \
        e2e-prepare

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(OWN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD)

rpm: deps
	@cmake -S . -B $(BUILD) $(OWN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) --target rpm

build-san: deps
	@cmake -S . -B $(SAN_BUILD) $(OWN) -DCMAKE_BUILD_TYPE=Debug -DVLX_SANITIZE=ON -DVLX_RPM=OFF \
	  >/dev/null
	@cmake --build $(SAN_BUILD)

build-fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) $(OWN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD)

# Compile only: every optimisation level and compiler we can try here must stay warning-free.
build-o3: deps
	@cmake -S . -B $(O3_BUILD) $(OWN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3" \
	  -DVLX_RPM=OFF >/dev/null
	@cmake --build $(O3_BUILD)

build-clang: deps
	@cmake -S . -B $(CLANG_BUILD) $(OWN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_RPM=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(CLANG_BUILD)

fuzz: build-fuzz
	@scripts/run-fuzzers $(FUZZ_SECONDS) --keep

demo: build
	@$(BUILD)/vlxsandbox /bin/bash -s < scripts/demo

# Prepares the container root when this machine can boot it; otherwise says why the tier skips.
e2e-prepare: deps
	@scripts/e2e-root prepare || [ $$? -eq 77 ]

e2e: build e2e-prepare
	ctest --test-dir $(BUILD) -L e2e --output-on-failure

check: build rpm build-san build-fuzz build-o3 build-clang e2e-prepare
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)
	@scripts/run-fuzzers 30

bench: build
	@bench/startup
