# Cross build for 64-bit ARM Linux (aarch64, LP64) with Debian's toolchain.
# Tests run under qemu-aarch64 with the toolchain's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(KELVANE_ARM_SYSROOT /usr/aarch64-linux-gnu)
# Debian's multiarch folder of the target's libraries (libsndfile, cairo, lilv).
set(KELVANE_TARGET_MULTIARCH aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${KELVANE_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${KELVANE_ARM_SYSROOT})
