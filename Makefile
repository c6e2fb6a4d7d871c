# SPDX-License-Identifier: Apache-2.0
# Front door. The configurations are the presets of CMakePresets.json; each target here runs one
# of their workflows (configure, build and test steps) or one script, and a script does only what
# a preset cannot (a sysroot, a root, a clone). Every target starts from the shared set-up:
# `deps` installs the Debian packages of the sets in DEPS (scripts/install-deps; a target adds
# its own sets to DEPS, which make passes on to its prerequisites), `host` configures and builds
# the host preset after it. `make help` lists the targets, each under the `##@` heading above it,
# with the text after `##` on its line; .ci/run runs every target of the checks.
# JOBS: the jobs of every build and test run (make check JOBS=4); every core by default.
JOBS ?= $(shell nproc)
HOST := build/host
# A workflow of CMakePresets.json with JOBS jobs; $(call workflows,NAMES) runs each in turn.
WORKFLOW = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) CTEST_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset
workflows = for name in $(1); do $(WORKFLOW) $$name || exit 1; done
DEPS := host

.PHONY: help deps host emu-probe check check-unprivileged-both check-unprivileged \
        check-unprivileged-fuse check-build-types check-platform tidy check-arm64 check-sanitize \
        check-valgrind bench-count fuzz-smoke check-minimal-debian demo docs bench bench-baseline \
        abi-baseline fuzz check-guard-model-deep clean

##@ Set-up
help: ## this list
	@awk -F':[^#]*## ' '/^##@ / { print substr($$0, 5) ":" } \
	  /^[a-z0-9-]+:[^#]*## / { printf "  %-24s %s\n", $$1, $$2 }' $(MAKEFILE_LIST)
	@echo "Variables:"
	@printf '  %-24s %s\n' JOBS=N "parallel jobs of builds and test runs (default: every core)" \
	  DEPS="SET..." "the package sets to install (scripts/install-deps --help; default: host)"

deps: ## install the Debian packages of the sets in DEPS (default: host)
	@scripts/install-deps $(DEPS)

host: deps ## configure and build the host preset (GCC, libstdc++)
	$(WORKFLOW) host-build

# Before anything is built: whether the emulator can run here, and if not what to do (the demo
# needs it; without it the suite skips the tests that do).
deps: $(if $(filter check demo,$(MAKECMDGOALS)),emu-probe)
emu-probe:
	@scripts/emu-probe $(if $(filter demo,$(MAKECMDGOALS)),--require)

##@ Checks (.ci/run runs each)
# The whole suite: the API reference's test needs doxygen too, the header's checks against the
# other C++ library and under clang's warnings clang-16 with libc++, the Rust crate cargo and rustc.
check: DEPS += docs libcxx rust
check: deps ## the whole suite on the host build
	$(WORKFLOW) host

# The suite as a distribution's unprivileged build runs it, from a clone of the committed tree.
check-unprivileged-both: deps ## check-unprivileged and check-unprivileged-fuse on one clone and build
	JOBS=$(JOBS) scripts/check-unprivileged --both
check-unprivileged: deps ## the suite as an unprivileged user: skips, no failures
	JOBS=$(JOBS) scripts/check-unprivileged
check-unprivileged-fuse: deps ## the same with /dev/fuse open to that user: no skips, and the demo
	JOBS=$(JOBS) scripts/check-unprivileged --with-fuse

# The whole tree built in the build types whose compiler and optimisation find warnings that no
# other build finds, warnings as errors. Left out: GCC's RelWithDebInfo (-O2) is the host build;
# clang's warnings come from its front end and do not change with the optimisation, and its
# RelWithDebInfo is compiled by the sanitizer and platform builds; GCC's Debug finds nothing that
# its -O2 and -O3 do not, as its flow warnings are off at -O0; the empty build type warns as
# Debug does.
BUILD_TYPES := gcc-release gcc-minsizerel clang-debug
check-build-types: DEPS += libcxx
check-build-types: deps ## GCC -O3 (C++17) and -Os, clang-16 -O0, warnings as errors
	$(call workflows,$(BUILD_TYPES))

# The library, the reporter and the device test compiled as the platform compiles them
# (clang-16, libc++, lld, no exceptions, its default flags), once as gnu++17 and once as gnu++20,
# the rest of the suite beside them; then the same as 64-bit Arm code under qemu, against an arm64 sysroot unpacked in
# the build tree.
check-platform: DEPS += libcxx libcxx_arm64
check-platform: host ## library, reporter, device test as the platform compiles them; host, arm64
	$(call workflows,platform-17 platform-20)
	scripts/aarch64-sysroot build/sysroot-aarch64
	$(call workflows,aarch64-platform-17 aarch64-platform-20)

# clang-tidy with the platform's default checks (.clang-tidy) on the library, the reporter and
# the device test, compiled as the platform-17 preset compiles them (whose configuration takes
# the host build's emulator), and on the emulator, as clang compiles it: any finding fails.
tidy: DEPS += libcxx tidy
tidy: host ## clang-tidy-16 with the platform's checks: any finding fails
	cmake --preset platform-17 >/dev/null
	cmake --preset emu-tidy >/dev/null
	JOBS=$(JOBS) scripts/tidy build/platform build/emu-tidy

# The library and its tests as 64-bit Arm code, run under qemu; the emulator stays a host
# program, taken from the host build.
check-arm64: DEPS += arm64
check-arm64: host ## the suite as 64-bit Arm code (GCC cross build) under qemu
	$(WORKFLOW) aarch64

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer
# (whose tests run in the host build's emulator).
check-sanitize: DEPS += sanitize
check-sanitize: host ## the suite under ASan+UBSan, then TSan (clang-16)
	$(call workflows,asan tsan)

check-valgrind: DEPS += valgrind
check-valgrind: host ## the library's test programs under valgrind memcheck
	scripts/valgrind $(HOST)

# Benchmarks, on a log device that is /dev/null, of the GCC build, of the clang + libc++ build and
# of a library compiled as the platform compiles it, each with Google Benchmark compiled from the
# distribution's sources (a clone, scripts/benchmark-source); each case's instructions per record
# (callgrind) against the committed figures in bench/instructions.json.
BENCH_PRESETS := gcc-bench libcxx-bench platform-bench
BENCH_BUILDS := $(BENCH_PRESETS:%=build/%)
BENCH_COUNT := scripts/bench_count.py --emu $(HOST)/tools/userlog-emu/userlog-emu
# $(call bench_build,TARGETS): configures the bench presets and builds TARGETS in each.
bench_build = scripts/benchmark-source build/benchmark-source && \
	for preset in $(BENCH_PRESETS); do \
	  cmake --preset $$preset >/dev/null && \
	  cmake --build --preset $$preset -j $(JOBS) --target $(1) || exit 1; \
	done
bench bench-count bench-baseline: DEPS += libcxx_bench valgrind
bench-count: host ## each bench case's instructions per record against the committed figures
	$(call bench_build,zurevave_count)
	$(BENCH_COUNT) --check bench/instructions.json $(BENCH_BUILDS)

# Fuzz targets (fuzz/) under ASan+UBSan, all at once.
fuzz-smoke: ## every fuzz target for half a minute
	scripts/fuzz 30

check-minimal-debian: ## the library alone as a distribution builds it, on a minimal Debian 12
	scripts/check-minimal-debian

##@ Targets that write, show or clean
# The demo shows its own lines and the records; the build's output only when the build fails.
demo: deps ## report a few events into the emulator and show the records
	@JOBS=$(JOBS) scripts/demo --build $(HOST)

# The API reference, from the public header with doxygen; a warning fails it.
docs: DEPS += docs
docs: deps ## the API reference with doxygen (build/host/docs/html)
	$(WORKFLOW) docs

# Its recipe lines are not echoed: the summary and the counts keep within 100 columns.
bench: host ## the benchmarks (takes minutes): GCC, clang + libc++, the platform's build
	@$(call bench_build,zurevave_bench zurevave_count)
	@scripts/bench $(BENCH_BUILDS)
	@echo
	@$(BENCH_COUNT) --against bench/instructions.json $(BENCH_BUILDS)

# After a change that moves the counts on purpose.
bench-baseline: host ## rewrite the committed instruction counts (bench/instructions.json)
	$(call bench_build,zurevave_count)
	$(BENCH_COUNT) --write bench/instructions.json $(BENCH_BUILDS)

# From the host and the 64-bit Arm builds, after a deliberate ABI change.
abi-baseline: DEPS += arm64
abi-baseline: host ## rewrite the ABI baselines (tests/abi)
	$(WORKFLOW) aarch64-library
	scripts/abi-baseline $(HOST)
	scripts/abi-baseline build/aarch64

fuzz: ## every fuzz target under ASan+UBSan, 600 s each
	scripts/fuzz

# The guard's model (scripts/check-guard-model) needs SPIN: make check runs its quick bounds.
check check-guard-model-deep: DEPS += model
# The guard's model at larger bounds than make check's (src/log_device_model.md): hours and up to
# GUARD_MODEL_MEMORY (MB, default 12000) per run, two runs at once.
check-guard-model-deep: deps ## the guard's protocol model (SPIN) at its deeper bounds
	scripts/check-guard-model --deep

clean: ## remove build/
	rm -rf build
