// The coefficient of a one-pole smoothing with a time constant of `seconds`
// at sampleRate, 1 - e^(-1 / (rate x seconds)): the envelopes, the cross-fade
// of a replaced loop and the ducking all take theirs here, so the effect's one
// exponential stands in one place. (Baseline code only: the NEON units take
// constants from core/, nothing with code.)
#pragma once

#include "framework/math/float_math.h"

namespace kelvane {

// Audio thread, once per block at most.
inline float onePoleCoefficient(float sampleRate, float seconds) {
  return 1.0f - mpc::math::exp(-1.0f / (sampleRate * seconds));
}

}  // namespace kelvane
