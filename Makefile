# Front door: every target installs the Debian packages it needs first.
JOBS ?= $(shell nproc)
HOST := build/host
EMU := $(HOST)/tools/userlog-emu/userlog-emu

.PHONY: check check-arm64 check-libcxx check-arm64-libcxx check-sanitize check-valgrind demo bench fuzz fuzz-smoke clean

check:
	scripts/install-deps host
	cmake --preset host
	cmake --build --preset host -j $(JOBS)
	ctest --preset host -j $(JOBS)

demo:
	scripts/install-deps host
	cmake --preset host
	cmake --build --preset host -j $(JOBS) --target userlog-emu zurevave-event examples
	scripts/demo $(HOST)

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer.
check-sanitize:
	scripts/install-deps host sanitize
	for preset in asan tsan; do \
	  cmake --preset $$preset && cmake --build --preset $$preset -j $(JOBS) && \
	  ctest --preset $$preset -j $(JOBS) || exit 1; \
	done

# The library's test programs under valgrind memcheck.
check-valgrind:
	scripts/install-deps host valgrind
	cmake --preset host
	cmake --build --preset host -j $(JOBS)
	scripts/valgrind $(HOST)

clean:
	rm -rf build

# The library and its tests as 64-bit Arm code, run under qemu; the stand-in device stays a
# host program, taken from the host build.
check-arm64:
	scripts/install-deps host arm64
	cmake --preset host
	cmake --build --preset host -j $(JOBS) --target userlog-emu
	cmake --preset aarch64
	cmake --build --preset aarch64 -j $(JOBS)
	ctest --preset aarch64 -j $(JOBS)

# The suite built as Android builds native code: clang with LLVM's libc++ (GoogleTest compiled
# from its sources on the same library).
check-libcxx:
	scripts/install-deps host libcxx
	cmake --preset libcxx
	cmake --build --preset libcxx -j $(JOBS)
	ctest --preset libcxx -j $(JOBS)

# The same as 64-bit Arm code under qemu, against an arm64 sysroot unpacked in the build tree.
check-arm64-libcxx:
	scripts/install-deps host libcxx libcxx_arm64
	cmake --preset host
	cmake --build --preset host -j $(JOBS) --target userlog-emu
	scripts/aarch64-sysroot build/sysroot-aarch64
	cmake --preset aarch64-libcxx
	cmake --build --preset aarch64-libcxx -j $(JOBS)
	ctest --preset aarch64-libcxx -j $(JOBS)

# Benchmarks, on a log device that is /dev/null, of the GCC build and of the clang + libc++ build
# (Google Benchmark compiled from the distribution's sources on libc++); ends with a summary
# table of the two side by side.
bench:
	scripts/install-deps host libcxx_bench
	cmake --preset host
	cmake --build --preset host -j $(JOBS) --target zurevave_bench userlog-emu
	scripts/benchmark-source build/benchmark-source
	cmake --preset libcxx-bench
	cmake --build --preset libcxx-bench -j $(JOBS) --target zurevave_bench
	scripts/bench $(HOST) build/libcxx-bench

# Fuzz targets (fuzz/) under ASan+UBSan, all at once, 600 s each; fuzz-smoke is a minute each.
fuzz:
	scripts/fuzz

fuzz-smoke:
	scripts/fuzz 60
