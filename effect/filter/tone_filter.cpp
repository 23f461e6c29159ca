/*
 * Turns a cutoff into low-pass coefficients and, separately, zeroes the state; a new cutoff leaves
 * the state running.
 */
#include "effect/filter/tone_filter.h"

#include <cmath>

namespace kelvane {
namespace {

constexpr float kMaxCutoffOfRate = 0.45f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kTwoQ = 1.4142f;

}  // namespace

void ToneFilter::setLowPass(float cutoffHz, float sampleRate) {
  // Caps w at 0.9 pi, so a positive cutoff keeps alpha above 0 and a2 below 1, as stability needs.
  const float fc = fminf(cutoffHz, kMaxCutoffOfRate * sampleRate);
  const float w = fc * kTwoPi / sampleRate;
  const float c = cosf(w);
  const float alpha = sinf(w) / kTwoQ;
  const float n = 1.0f + alpha;
  // Unity gain at DC: for c = 0, b0 + b1 + b2 and 1 + a1 + a2 both come to 1.17.
  b0 = (1.0f - c) * 0.5f / n;
  b1 = (1.0f - c) / n;
  b2 = b0;
  a1 = -2.0f * c / n;
  a2 = (1.0f - alpha) / n;
}

void ToneFilter::clear() {
  z1[0] = z1[1] = 0.0f;
  z2[0] = z2[1] = 0.0f;
}

}  // namespace kelvane
