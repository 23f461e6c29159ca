// The tone filter: a second-order low-pass (Q = 1/sqrt 2) in transposed direct
// form II; one coefficient set shared by both channels, one state per channel.
#pragma once

namespace kelvane {

struct ToneFilterCoefficients {
  // Audio thread, when the cutoff moved: cutoffHz is limited to 0.45 x sampleRate.
  void setLowPass(float cutoffHz, float sampleRate);

  // Already divided by the normalising coefficient.
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;
};

struct ToneFilterState {
  // Audio thread, once per frame.
  float process(float x, const ToneFilterCoefficients& c) {
    const float y = c.b0 * x + z1;
    z1 = c.b1 * x - c.a1 * y + z2;
    z2 = c.b2 * x - c.a2 * y;
    return y;
  }
  void clear() {
    z1 = 0.0f;
    z2 = 0.0f;
  }

  float z1 = 0.0f;
  float z2 = 0.0f;
};

}  // namespace kelvane
