// The output stage: unchanged up to the knee (0.9) in magnitude, then a tanh
// knee that never exceeds 1; NaN gives 0.
#pragma once

#include <cstdint>

#include "effect/core/constants.h"

namespace kelvane {

// Beyond the knee: knee + headroom tanh((|v| - knee) drive), v's sign.
constexpr float kClipHeadroom = 0.1f;
constexpr float kClipDrive = 10.0f;
// From this magnitude on, tanh is so close to 1 that knee + headroom tanh
// rounds to knee + headroom: the clipper gives that without computing tanh.
// The least such float (a test checks it), about 1.746.
constexpr float kClipSaturation = 0x1.bf0464p+0f;
constexpr float kClipCeiling = kClipKnee + kClipHeadroom;  // 1

// Any thread.
float softClip(float v);

// Audio thread: softClip over count values in place, for the chunks whose
// pass found a value beyond the knee; the pass left every other value as the
// clipper would.
void clipOutput(float* out, int32_t count);

}  // namespace kelvane
