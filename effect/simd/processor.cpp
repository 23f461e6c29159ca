#include "effect/simd/processor.h"

#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace kelvane {

bool processorHasNeon() {
#if defined(__aarch64__)
  return true;  // Advanced SIMD is part of every AArch64 core
#elif defined(__arm__)
  return (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
#else
  return false;
#endif
}

bool processorHasAvx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace kelvane
