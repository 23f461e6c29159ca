// The output stage: unchanged up to the knee (0.9) in magnitude, then a tanh
// knee that never exceeds 1; NaN gives 0.
#pragma once

#include <cstdint>

namespace kelvane {

// Beyond the knee: knee + headroom tanh((|v| - knee) drive), v's sign.
constexpr float kClipHeadroom = 0.1f;
constexpr float kClipDrive = 10.0f;

// Any thread.
float softClip(float v);

// Audio thread: softClip over count values in place, for the chunks whose
// pass found a value beyond the knee; the pass left every other value as the
// clipper would.
void clipOutput(float* out, int32_t count);

}  // namespace kelvane
