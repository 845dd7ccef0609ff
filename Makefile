# make demo   - install what is missing, build, and show the utility at work in a sandbox host
# make check  - install what is missing, build plain, the RPM package and with ASan+UBSan, run
#               every test in both (the package's, rpmlint's and a build with only the build tools
#               in a clean root in the plain one), and every fuzzer for 30 seconds; also compile
#               everything at -O3 and with clang, warnings as errors
# make fuzz   - run every fuzzer for FUZZ_SECONDS (default 600) and keep what widens its corpus
# make e2e    - prepare once (cached in .cache/e2e) and run the end-to-end tier: the utility on a
#               real systemd host with a real firewalld, booted in a throw-away container
# make faults - the fault tier: every changing command with each of its system calls failed in
#               turn (killed, ENOSPC, EIO) in a sandbox host; prints points and violations
#               (a violation that a second try of its point does not show: unrepeated)
#               (make check runs a fixed sample of the points: the tests faults.<case>)
# make rpm    - build the RPM package from a source archive of the tracked files, into build/rpm
# make bench-fleet - a no-change run of the README's Ansible play against a ping play on the
#               three-host fleet: both medians and their ratio

BUILD     := build
SAN_BUILD := build-san
FUZZ_BUILD := build-fuzz
O3_BUILD  := build-o3
CLANG_BUILD := build-clang
FUZZ_SECONDS ?= 600
JOBS      ?= 2

# The configure options of each tree; the rule configure-<tree> below is the one place that
# configures a tree. The plain tree offers the rpm target, and its tests check the package.
CLANG := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
OPTS_$(BUILD)       := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_RPM=ON
OPTS_$(SAN_BUILD)   := -DCMAKE_BUILD_TYPE=Debug -DVLX_SANITIZE=ON
OPTS_$(FUZZ_BUILD)  := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_FUZZ=ON $(CLANG)
# Compile only: every optimisation level and compiler we can try here must stay warning-free.
OPTS_$(O3_BUILD)    := -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3"
OPTS_$(CLANG_BUILD) := -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CLANG)

.PHONY: demo check deps build build-san build-fuzz build-o3 build-clang fuzz bench bench-fleet rpm e2e \
        e2e-prepare clean-root-prepare faults

deps:
	@scripts/install-deps

# The project's own builds treat warnings as errors; the CMake default leaves them warnings.
configure-%: deps
	@cmake -S . -B $* -G Ninja -DVLX_WERROR=ON $(OPTS_$*) >/dev/null

build: configure-$(BUILD)
	@cmake --build $(BUILD)

rpm: configure-$(BUILD)
	@cmake --build $(BUILD) --target rpm

build-san: configure-$(SAN_BUILD)
	@cmake --build $(SAN_BUILD)

build-fuzz: configure-$(FUZZ_BUILD)
	@cmake --build $(FUZZ_BUILD)

build-o3: configure-$(O3_BUILD)
	@cmake --build $(O3_BUILD)

build-clang: configure-$(CLANG_BUILD)
	@cmake --build $(CLANG_BUILD)

fuzz: build-fuzz
	@scripts/run-fuzzers $(FUZZ_SECONDS) --keep

demo: build
	@$(BUILD)/vlxsandbox /bin/bash -s < scripts/demo

# Prepares the container root when this machine can boot it; otherwise says why the tier skips.
e2e-prepare: deps
	@scripts/e2e-root prepare || [ $$? -eq 77 ]

# Prepares the clean root of the packager's build check (cached in .cache/clean-root), or says why
# that check skips.
clean-root-prepare: deps
	@scripts/clean-root-build prepare || [ $$? -eq 77 ]

e2e: build e2e-prepare
	ctest --test-dir $(BUILD) -L e2e --output-on-failure

check: build rpm build-san build-fuzz build-o3 build-clang e2e-prepare clean-root-prepare
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)
	@scripts/run-fuzzers 30

faults: build
	@scripts/run-faults $(BUILD) $(JOBS)

bench: build
	@bench/startup

# The collection's no-change run against a ping play on the three-host fleet (slow: boots it).
bench-fleet: build e2e-prepare
	@bench/fleet $(BUILD)
