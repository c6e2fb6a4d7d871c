# Front door: every target installs the Debian packages it needs first.
JOBS ?= $(shell nproc)
HOST := build/host
EMU := $(HOST)/tools/userlog-emu/userlog-emu

.PHONY: check check-arm64 demo clean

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
