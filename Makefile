# SPDX-License-Identifier: Apache-2.0
# Front door. Every target starts from the shared set-up: `deps` installs the Debian packages of
# the sets in DEPS (scripts/install-deps; a target adds its own sets to DEPS, which make passes
# on to its prerequisites), `host` configures and builds the host preset after it. A
# configuration that needs nothing before its configure step is its workflow preset
# (CMakePresets.json); one that does (a sysroot, a root, a clone) has a script. `make help` lists
# the targets: the text after `##` on each target's line.
# JOBS: the jobs of every build and test run (make check JOBS=4); every core by default.
JOBS ?= $(shell nproc)
HOST := build/host
# A configuration's configure, build and test steps (CMakePresets.json), with JOBS jobs.
WORKFLOW = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) CTEST_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset
DEPS := host

.PHONY: deps host check check-unprivileged check-unprivileged-fuse check-unprivileged-both \
        check-arm64 check-build-types check-platform tidy \
        check-sanitize check-valgrind demo docs bench bench-count bench-baseline abi-baseline fuzz \
        fuzz-smoke clean help \
        emu-probe stand-in-probe

help: ## this list
	@sed -n 's/^\([a-z0-9-]*\):[^#]*## \(.*\)/\1|\2/p' $(MAKEFILE_LIST) | \
	  awk -F'|' '{ printf "  %-24s %s\n", $$1, $$2 }'
	@echo "Variables:"
	@printf '  %-24s %s\n' JOBS=N "parallel jobs of builds and test runs (default: every core)"

deps: ## install the Debian packages of the sets in DEPS (default: host)
	@scripts/install-deps $(DEPS)

host: deps ## configure and build the host preset (GCC, libstdc++)
	cmake --preset host
	cmake --build --preset host -j $(JOBS)

# Before anything is built: whether the emulator can run here, and if not what to do (the
# demo needs it; without it the suite skips the tests that do).
deps: $(if $(filter check demo,$(MAKECMDGOALS)),emu-probe)
emu-probe:
	@scripts/emu-probe $(if $(filter demo,$(MAKECMDGOALS)),--require)
stand-in-probe: emu-probe

# The whole suite: the API reference's test needs doxygen too.
check: DEPS += docs
check: host ## the whole suite on the host build
	ctest --preset host -j $(JOBS)

# The suite as a distribution's unprivileged build runs it: skips, no failures.
check-unprivileged: deps ## the suite as an unprivileged user: skips, no failures
	JOBS=$(JOBS) scripts/check-unprivileged
check-unprivileged-fuse: deps ## the same with /dev/fuse open to that user: no skips, and the demo
	JOBS=$(JOBS) scripts/check-unprivileged --with-fuse
check-unprivileged-both: deps ## both of the above on one clone and build (as CI runs them)
	JOBS=$(JOBS) scripts/check-unprivileged --both

# GCC and clang in the build types that find warnings of their own, warnings as errors.
check-build-types: DEPS += libcxx
check-build-types: deps ## GCC -O3 and -Os, clang-16 -O0, warnings as errors
	JOBS=$(JOBS) scripts/check-build-types

# The demo shows its own lines and the records; the build's output only when the build fails.
demo: deps ## report a few events into the emulator and show the records
	@JOBS=$(JOBS) scripts/demo --build $(HOST)

# The API reference, from the public header with doxygen, into build/host/docs/html; a warning
# fails it.
docs: DEPS += docs
docs: deps ## the API reference with doxygen (build/host/docs/html)
	cmake --preset host
	cmake --build --preset host --target zurevave_docs

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer
# (whose tests run in the host build's emulator).
check-sanitize: DEPS += sanitize
check-sanitize: host ## the suite under ASan+UBSan, then TSan (clang-16)
	$(WORKFLOW) asan
	$(WORKFLOW) tsan

# The library's test programs under valgrind memcheck.
check-valgrind: DEPS += valgrind
check-valgrind: host ## the library's test programs under valgrind memcheck
	scripts/valgrind $(HOST)

clean: ## remove build/
	rm -rf build

# The library and its tests as 64-bit Arm code, run under qemu; the emulator stays a
# host program, taken from the host build.
check-arm64: DEPS += arm64
check-arm64: host ## the suite as 64-bit Arm code (GCC cross build) under qemu
	$(WORKFLOW) aarch64

# The library and the device test compiled as the platform compiles them (clang-16, libc++, lld,
# no exceptions, its default flags), once as gnu++17 and once as gnu++20, the rest of the suite
# beside them; then the same as 64-bit Arm code under qemu, against an arm64 sysroot unpacked in
# the build tree.
PLATFORM_STANDARDS := 17 20
check-platform: DEPS += libcxx libcxx_arm64
check-platform: host ## library and device test as the platform builds them: gnu++17/20, host/arm64
	for std in $(PLATFORM_STANDARDS); do \
	  $(WORKFLOW) platform-$$std || exit 1; \
	done
	scripts/aarch64-sysroot build/sysroot-aarch64
	for std in $(PLATFORM_STANDARDS); do \
	  $(WORKFLOW) aarch64-platform-$$std || exit 1; \
	done

# clang-tidy with the platform's default checks (.clang-tidy) on the library, the reporter and
# the device test, compiled as the platform-17 preset compiles them (whose configuration takes
# the host build's emulator): any finding fails.
tidy: DEPS += libcxx tidy
tidy: host ## clang-tidy-16 with the platform's checks: any finding fails
	cmake --preset platform-17 >/dev/null
	JOBS=$(JOBS) scripts/tidy build/platform

# Benchmarks, on a log device that is /dev/null, of the GCC build, of the clang + libc++ build and
# of a library compiled as the platform compiles it, each with Google Benchmark compiled from the
# distribution's sources: the summary of the times side by side, then each case's instructions per
# record (callgrind) against the committed figures in bench/instructions.json.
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
bench: host ## the benchmarks: GCC, clang + libc++ and the platform's build, times and instructions
	$(call bench_build,zurevave_bench zurevave_count)
	scripts/bench $(BENCH_BUILDS)
	@echo
	$(BENCH_COUNT) --against bench/instructions.json $(BENCH_BUILDS)

# The instruction counts alone, held against bench/instructions.json (as CI runs them).
bench-count: host ## each bench case's instructions per record against the committed figures
	$(call bench_build,zurevave_count)
	$(BENCH_COUNT) --check bench/instructions.json $(BENCH_BUILDS)

# Rewrites bench/instructions.json, after a change that moves the counts on purpose.
bench-baseline: host ## rewrite the committed instruction counts (bench/instructions.json)
	$(call bench_build,zurevave_count)
	$(BENCH_COUNT) --write bench/instructions.json $(BENCH_BUILDS)

# Rewrites the ABI baselines (tests/abi) from the host and the 64-bit Arm builds, after a
# deliberate ABI change.
abi-baseline: DEPS += arm64
abi-baseline: host ## rewrite the ABI baselines after a deliberate ABI change
	cmake --preset aarch64
	cmake --build --preset aarch64 -j $(JOBS) --target zurevave
	scripts/abi-baseline $(HOST)
	scripts/abi-baseline build/aarch64

# Fuzz targets (fuzz/) under ASan+UBSan, all at once, 600 s each; fuzz-smoke is 30 s each.
fuzz: ## every fuzz target under ASan+UBSan, 600 s each
	scripts/fuzz

fuzz-smoke: ## every fuzz target for half a minute
	scripts/fuzz 30
