// Flush denormal numbers to zero for the lifetime of the guard, restoring the
// caller's floating-point control state afterwards (also on an early exit).
// Setting it once at start-up does not stick: hosts change it per thread.
#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace mpc {

class ScopedFlushDenormals {
 public:
#if defined(__SSE__) || defined(__x86_64__)
  // MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
  static constexpr uint32_t kFlushBits = 0x8040;
  ScopedFlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushBits); }
  ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
#elif defined(__arm__)
  // FPSCR: flush-to-zero (bit 24).
  static constexpr uint32_t kFlushBits = 1u << 24;
  ScopedFlushDenormals() : saved_(read()) { write(saved_ | kFlushBits); }
  ~ScopedFlushDenormals() { write(saved_); }
#else
  static constexpr uint32_t kFlushBits = 0;
  ScopedFlushDenormals() : saved_(0) {}
#endif
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
#if defined(__arm__) && !(defined(__SSE__) || defined(__x86_64__))
  static uint32_t read() {
    uint32_t value;
    asm volatile("vmrs %0, fpscr" : "=r"(value));
    return value;
  }
  static void write(uint32_t value) { asm volatile("vmsr fpscr, %0" : : "r"(value) : "memory"); }
#endif
  uint32_t saved_;
};

}  // namespace mpc
