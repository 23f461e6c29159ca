# Cross build for 32-bit ARM Linux, hard-float ABI, with Debian's toolchain.
# Tests run under qemu-arm with the toolchain's sysroot.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KELVANE_CROSS_TRIPLE arm-linux-gnueabihf)
set(KELVANE_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
