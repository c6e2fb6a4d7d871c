# SPDX-License-Identifier: Apache-2.0
# Front door. Every target starts from the shared set-up: `deps` installs the Debian packages of
# the sets in DEPS (scripts/install-deps; a target adds its own sets to DEPS, which make passes
# on to its prerequisites), `host` configures and builds the host preset after it.
JOBS ?= $(shell nproc)
HOST := build/host
# A configuration's configure, build and test steps (CMakePresets.json), with JOBS jobs.
WORKFLOW = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) CTEST_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset
DEPS := host

.PHONY: deps host check check-unprivileged check-arm64 check-libcxx check-arm64-libcxx \
        check-build-types check-platform tidy check-sanitize check-valgrind demo docs bench abi-baseline fuzz \
        fuzz-smoke clean

deps:
	scripts/install-deps $(DEPS)

host: deps
	cmake --preset host
	cmake --build --preset host -j $(JOBS)

check: host
	ctest --preset host -j $(JOBS)

# The suite as a distribution's unprivileged build runs it: skips, no failures.
check-unprivileged: deps
	JOBS=$(JOBS) scripts/check-unprivileged

# GCC and clang, every build type, warnings as errors.
check-build-types: deps
	JOBS=$(JOBS) scripts/check-build-types

demo: host
	scripts/demo $(HOST)

# The API reference, from the public header with doxygen, into build/host/docs/html; a warning
# fails it.
docs: DEPS += docs
docs: deps
	cmake --preset host
	cmake --build --preset host --target zurevave_docs

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer.
check-sanitize: DEPS += sanitize
check-sanitize: deps
	for preset in asan tsan; do \
	  cmake --preset $$preset && cmake --build --preset $$preset -j $(JOBS) && \
	  ctest --preset $$preset -j $(JOBS) || exit 1; \
	done

# The library's test programs under valgrind memcheck.
check-valgrind: DEPS += valgrind
check-valgrind: host
	scripts/valgrind $(HOST)

clean:
	rm -rf build

# The library and its tests as 64-bit Arm code, run under qemu; the stand-in device stays a
# host program, taken from the host build.
check-arm64: DEPS += arm64
check-arm64: host
	cmake --preset aarch64
	cmake --build --preset aarch64 -j $(JOBS)
	ctest --preset aarch64 -j $(JOBS)

# The suite built as Android builds native code: clang with LLVM's libc++ (GoogleTest compiled
# from its sources on the same library).
check-libcxx: DEPS += libcxx
check-libcxx: deps
	cmake --preset libcxx
	cmake --build --preset libcxx -j $(JOBS)
	ctest --preset libcxx -j $(JOBS)

# The same as 64-bit Arm code under qemu, against an arm64 sysroot unpacked in the build tree.
check-arm64-libcxx: DEPS += libcxx libcxx_arm64
check-arm64-libcxx: host
	scripts/aarch64-sysroot build/sysroot-aarch64
	cmake --preset aarch64-libcxx
	cmake --build --preset aarch64-libcxx -j $(JOBS)
	ctest --preset aarch64-libcxx -j $(JOBS)

# The library and the device test compiled as the platform compiles them (clang-16, libc++, lld,
# no exceptions, its default flags), once as gnu++17 and once as gnu++20, the rest of the suite
# beside them; then the same as 64-bit Arm code under qemu.
PLATFORM_STANDARDS := 17 20
check-platform: DEPS += libcxx libcxx_arm64
check-platform: host
	for std in $(PLATFORM_STANDARDS); do \
	  $(WORKFLOW) platform-$$std || exit 1; \
	done
	scripts/aarch64-sysroot build/sysroot-aarch64
	for std in $(PLATFORM_STANDARDS); do \
	  $(WORKFLOW) aarch64-platform-$$std || exit 1; \
	done

# clang-tidy with the platform's default checks (.clang-tidy) on the library, the reporter and
# the device test, compiled as the platform-17 preset compiles them: any finding fails.
tidy: DEPS += libcxx tidy
tidy: deps
	cmake --preset platform-17 >/dev/null
	JOBS=$(JOBS) scripts/tidy build/platform-17

# Benchmarks, on a log device that is /dev/null, of the GCC build and of the clang + libc++ build
# (Google Benchmark compiled from the distribution's sources on libc++); ends with a summary
# table of the two side by side.
bench: DEPS += libcxx_bench
bench: host
	scripts/benchmark-source build/benchmark-source
	cmake --preset libcxx-bench
	cmake --build --preset libcxx-bench -j $(JOBS) --target zurevave_bench
	scripts/bench $(HOST) build/libcxx-bench

# Rewrites the ABI baselines (tests/abi) from the host and the 64-bit Arm builds, after a
# deliberate ABI change.
abi-baseline: DEPS += arm64
abi-baseline: host
	cmake --preset aarch64
	cmake --build --preset aarch64 -j $(JOBS) --target zurevave
	scripts/abi-baseline $(HOST)
	scripts/abi-baseline build/aarch64

# Fuzz targets (fuzz/) under ASan+UBSan, all at once, 600 s each; fuzz-smoke is a minute each.
fuzz:
	scripts/fuzz

fuzz-smoke:
	scripts/fuzz 60
