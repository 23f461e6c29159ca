// The tone filter: a second-order low-pass (Q = 1/sqrt 2) in transposed
// direct form II; one coefficient set shared by both channels, one state per
// channel, in the layout the frame loop's kernels read (tone_kernels.h).
#pragma once

namespace kelvane {

struct ToneFilter {
  // Audio thread, when the cutoff moved: cutoffHz is limited to 0.45 x sampleRate.
  void setLowPass(float cutoffHz, float sampleRate);
  // Dispatcher or audio thread: both channels' state to +0.
  void clear();

  // Already divided by the normalising coefficient.
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;
  // The state of the left and the right channel.
  float z1[2] = {};
  float z2[2] = {};
};

}  // namespace kelvane
