// The processor's floating-point control state while the plug-in runs. Every
// value the plug-in computes is defined under round-to-nearest, whatever mode
// the host's thread is in; blocks also flush denormal numbers to zero. Each
// guard sets the state for its lifetime and gives the caller's back
// afterwards, also on an early exit. Setting it once at start-up does not
// stick: hosts change it per thread.
#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace mpc {

// One guard: clears kClear and sets kSet in the control register. On x86 the
// x87 unit goes to round-to-nearest too: the C library reads the rounding
// mode from there (text conversions, fegetround).
template <uint32_t kClear, uint32_t kSet>
class ScopedFloatControl {
 public:
  ScopedFloatControl() : saved_(read()) {
    write((saved_ & ~kClear) | kSet);
    savedX87_ = setX87Nearest();
  }
  ~ScopedFloatControl() {
    restoreX87(savedX87_);
    write(saved_);
  }
  ScopedFloatControl(const ScopedFloatControl&) = delete;
  ScopedFloatControl& operator=(const ScopedFloatControl&) = delete;

 private:
#if defined(__SSE__) || defined(__x86_64__)
  static uint32_t read() { return _mm_getcsr(); }
  static void write(uint32_t value) { _mm_setcsr(value); }
  // x87 control word: rounding control in bits 10-11, 0 = to nearest.
  static constexpr uint16_t kX87Rounding = 0x0C00;
  static uint16_t setX87Nearest() {
    uint16_t word = 0;
    asm volatile("fnstcw %0" : "=m"(word));
    if ((word & kX87Rounding) != 0) {
      const uint16_t nearest = static_cast<uint16_t>(word & ~kX87Rounding);
      asm volatile("fldcw %0" : : "m"(nearest));
    }
    return word;
  }
  static void restoreX87(uint16_t word) {
    uint16_t now = 0;
    asm volatile("fnstcw %0" : "=m"(now));
    if (now != word) asm volatile("fldcw %0" : : "m"(word));
  }
#elif defined(__aarch64__)
  static uint32_t read() {
    uint64_t value;
    asm volatile("mrs %0, fpcr" : "=r"(value));
    return static_cast<uint32_t>(value);
  }
  static void write(uint32_t value) {
    const uint64_t wide = value;
    asm volatile("msr fpcr, %0" : : "r"(wide) : "memory");
  }
  static uint16_t setX87Nearest() { return 0; }
  static void restoreX87(uint16_t) {}
#elif defined(__arm__)
  static uint32_t read() {
    uint32_t value;
    asm volatile("vmrs %0, fpscr" : "=r"(value));
    return value;
  }
  static void write(uint32_t value) { asm volatile("vmsr fpscr, %0" : : "r"(value) : "memory"); }
  static uint16_t setX87Nearest() { return 0; }
  static void restoreX87(uint16_t) {}
#else
  static uint32_t read() { return 0; }
  static void write(uint32_t) {}
  static uint16_t setX87Nearest() { return 0; }
  static void restoreX87(uint16_t) {}
#endif
  uint32_t saved_;
  uint16_t savedX87_ = 0;
};

#if defined(__SSE__) || defined(__x86_64__)
// MXCSR: rounding control in bits 13-14 (0 = to nearest), flush-to-zero
// (bit 15) and denormals-are-zero (bit 6).
constexpr uint32_t kRoundingBits = 0x6000;
constexpr uint32_t kFlushBits = 0x8040;
#elif defined(__arm__) || defined(__aarch64__)
// FPSCR (armhf) and FPCR (arm64) alike: rounding mode in bits 22-23 (0 = to
// nearest), flush-to-zero in bit 24.
constexpr uint32_t kRoundingBits = 3u << 22;
constexpr uint32_t kFlushBits = 1u << 24;
#else
constexpr uint32_t kRoundingBits = 0;
constexpr uint32_t kFlushBits = 0;
#endif

// Around a block: round-to-nearest and denormals flushed to zero.
using ScopedFlushDenormals = ScopedFloatControl<kRoundingBits, kFlushBits>;

// Around a request that computes or converts values (programs, typed text,
// chunks, the descriptor, parameter changes): round-to-nearest only, so that
// a denormal value is taken as it is.
using ScopedRoundToNearest = ScopedFloatControl<kRoundingBits, 0>;

}  // namespace mpc
