// The tone filter: a second-order low-pass (Q = 1/sqrt 2) in transposed direct
// form II; one coefficient set shared by both channels, one state per channel.
#pragma once

#include "effect/simd/float_bits.h"

namespace kelvane {

// Left in lane 0, right in lane 1: every operation is the same float32
// operation in both lanes.
typedef float StereoPair __attribute__((vector_size(8)));

inline StereoPair bothLanes(float v) { return StereoPair{v, v}; }
inline bool isPositiveZeroPair(StereoPair v) { return isPositiveZero(v[0]) && isPositiveZero(v[1]); }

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

// The coefficients in both lanes, set up once for a run of frames.
struct StereoCoefficients {
  explicit StereoCoefficients(const ToneFilterCoefficients& c)
      : b0(bothLanes(c.b0)), b1(bothLanes(c.b1)), b2(bothLanes(c.b2)), a1(bothLanes(c.a1)), a2(bothLanes(c.a2)) {}
  StereoPair b0, b1, b2, a1, a2;
};

// The filters of both channels, side by side.
struct StereoToneFilter {
  // Audio thread, once per frame.
  StereoPair process(StereoPair x, const StereoCoefficients& c) {
    const StereoPair y = c.b0 * x + z1;
    z1 = c.b1 * x - c.a1 * y + z2;
    z2 = c.b2 * x - c.a2 * y;
    return y;
  }
  // Whether the state is +0 in both channels and input x keeps it there with
  // an output of +0: then a run of such frames can skip the filter.
  bool restsAt(StereoPair x, const StereoCoefficients& c) const {
    if (!isPositiveZeroPair(z1) || !isPositiveZeroPair(z2)) return false;
    StereoToneFilter probe = *this;
    return isPositiveZeroPair(probe.process(x, c)) && isPositiveZeroPair(probe.z1) && isPositiveZeroPair(probe.z2);
  }
  // Dispatcher or audio thread.
  void clear() {
    z1 = StereoPair{};
    z2 = StereoPair{};
  }

  StereoPair z1 = {};
  StereoPair z2 = {};
};

}  // namespace kelvane
