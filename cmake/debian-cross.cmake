# What every cross build with one of Debian's toolchains shares; the target's
# toolchain file sets KELVANE_CROSS_TRIPLE (the toolchain's and the multiarch
# folder's name), CMAKE_SYSTEM_PROCESSOR and KELVANE_CROSS_QEMU, then includes
# this. Tests and build-time programs run under qemu-user with the sysroot.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${KELVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KELVANE_CROSS_TRIPLE}-g++)

set(KELVANE_ARM_SYSROOT /usr/${KELVANE_CROSS_TRIPLE})
# Debian's multiarch folder of the target's libraries (libsndfile, cairo, lilv).
set(KELVANE_TARGET_MULTIARCH ${KELVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${KELVANE_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVANE_CROSS_QEMU} -L ${KELVANE_ARM_SYSROOT})
