# Compiler settings shared by every target of the project.
#
# Float results must be the ones the algorithms describe on every target: no
# fast-math, no fused multiply-add contraction.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  # armhf device: ARMv7-A with VFPv3-D16, the baseline of every hard-float core
  # (some have no NEON), hard-float calling convention. NEON code lives in
  # translation units of its own, built with -mfpu=neon and chosen at load.
  add_compile_options(-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard)
endif()

if(KELVANE_SANITIZE)
  add_compile_options(-fsanitize=${KELVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KELVANE_SANITIZE})
endif()
