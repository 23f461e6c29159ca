#include "effect/mix/output_stage.h"

#include <cmath>

#include "effect/core/constants.h"
#include "framework/math/float_math.h"

namespace kelvane {

float softClip(float v) {
  if (std::isnan(v)) return 0.0f;
  const float magnitude = fabsf(v);
  if (magnitude <= kClipKnee) return v;
  if (magnitude >= kClipSaturation) return copysignf(kClipCeiling, v);
  return copysignf(kClipKnee + kClipHeadroom * mpc::math::tanh((magnitude - kClipKnee) * kClipDrive), v);
}

void clipOutput(float* out, int32_t count) {
  for (int32_t n = 0; n < count; ++n) out[n] = softClip(out[n]);
}

}  // namespace kelvane
