#include "effect/mix/output_stage.h"

#include <cmath>
#include <cstring>

#include "effect/core/constants.h"
#include "framework/math/float_math.h"

namespace kelvane {
namespace {

// A magnitude beyond the knee and short of saturation: tanh's argument is
// then at least ten times the knee's ulp and below 8.5.
float kneeOf(float magnitude) {
  return kClipKnee + kClipHeadroom * mpc::math::tanhPositive((magnitude - kClipKnee) * kClipDrive);
}

}  // namespace

float softClip(float v) {
  if (std::isnan(v)) return 0.0f;
  const float magnitude = fabsf(v);
  if (magnitude <= kClipKnee) return v;
  if (magnitude >= kClipSaturation) return copysignf(kClipCeiling, v);
  return copysignf(kneeOf(magnitude), v);
}

void clipOutput(float* out, int32_t count) {
  constexpr uint32_t kSaturationBits = __builtin_bit_cast(uint32_t, kClipSaturation);
  constexpr uint32_t kCeilingBits = __builtin_bit_cast(uint32_t, kClipCeiling);
  // softClip's cases from the bits: the magnitudes of numbers order as their
  // bits do, and NaN's are above infinity's.
  for (int32_t n = 0; n < count; ++n) {
    uint32_t bits;
    std::memcpy(&bits, &out[n], sizeof bits);
    const uint32_t magnitude = bits & kMagnitudeBits;
    if (magnitude <= kClipKneeBits) continue;
    if (magnitude < kSaturationBits) {
      out[n] = copysignf(kneeOf(fabsf(out[n])), out[n]);
    } else if (magnitude <= kInfinityBits) {
      const uint32_t clipped = (bits & kSignBit) | kCeilingBits;
      std::memcpy(&out[n], &clipped, sizeof clipped);
    } else {
      out[n] = 0.0f;  // NaN
    }
  }
}

}  // namespace kelvane
