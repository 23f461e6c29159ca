# Compiler settings shared by every target of the project.
#
# Float results must be the ones the algorithms describe on every target: no
# fast-math, no fused multiply-add contraction.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra)

# CI builds with the GCC presets treat every warning as an error; both targets
# build without any.
option(KELVANE_WERROR "Treat compiler warnings as errors (GCC)" OFF)
if(KELVANE_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Werror)
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  # armhf device: ARMv7-A with VFPv3-D16, the baseline of every hard-float core
  # (some have no NEON), hard-float calling convention. NEON code lives in
  # translation units of its own, built with -mfpu=neon and chosen at load.
  add_compile_options(-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard)
  # The notes on C++ argument passing that changed in GCC 7.1 do not apply: one
  # compiler builds everything, and only C types cross the library boundary.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-psabi>)
endif()

if(KELVANE_SANITIZE)
  add_compile_options(-fsanitize=${KELVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KELVANE_SANITIZE})
endif()
