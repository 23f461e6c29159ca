# Cross build for 32-bit ARM Linux, hard-float ABI, with Debian's toolchain.
# Tests run under qemu-arm with the toolchain's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(KELVANE_ARM_SYSROOT /usr/arm-linux-gnueabihf)
# Debian's multiarch folder of the target's libraries (libsndfile, cairo, lilv).
set(KELVANE_TARGET_MULTIARCH arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${KELVANE_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${KELVANE_ARM_SYSROOT})
