// What the processor offers beyond the target's baseline, asked when the
// library loads, and the floating-point control state a block runs in. Each
// set of kernels is chosen once from these; a target with more vector units
// adds its test here and its set where the kernels are chosen.
#pragma once

#include <cstdint>

namespace kelvane {

// Load time: whether an ARM core has NEON (always on AArch64, never on x86).
bool processorHasNeon();
// Load time: whether an x86 processor has AVX2 (never on ARM).
bool processorHasAvx2();

// Audio thread: whether the floating-point control state flushes subnormals
// to zero and rounds to nearest, as every NEON operation does; then NEON and
// the baseline give the same bits. Always false where NEON is not in
// question. Static: the NEON units ask too and share no code with the rest.
static inline bool flushingToZero() {
#if defined(__arm__) || defined(__aarch64__)
  // FPSCR (ARMv7) and FPCR (AArch64) hold both in the same bits.
#if defined(__aarch64__)
  uint64_t control;
  asm volatile("mrs %0, fpcr" : "=r"(control));
#else
  uint32_t control;
  asm volatile("vmrs %0, fpscr" : "=r"(control));
#endif
  constexpr uint32_t kFlushToZero = 1u << 24;
  constexpr uint32_t kRoundingMode = 3u << 22;
  return (control & (kFlushToZero | kRoundingMode)) == kFlushToZero;
#else
  return false;
#endif
}

}  // namespace kelvane
