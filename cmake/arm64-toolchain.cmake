# Cross build for 64-bit ARM Linux (aarch64, LP64) with Debian's toolchain.
# Tests run under qemu-aarch64 with the toolchain's sysroot.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KELVANE_CROSS_TRIPLE aarch64-linux-gnu)
set(KELVANE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
