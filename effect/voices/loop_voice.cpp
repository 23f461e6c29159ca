/*
 * Turns a voice's envelope into per-frame gains, then reads its loop through them, handing the
 * kernels whole stretches: the constant tail of the gains, and the frames before a wrap.
 */
#include "effect/voices/loop_voice.h"

namespace kelvane {

int32_t envelopeFrames(const LoopKernels& kernels, float& envGain, float envTarget, float envCoeff, int32_t count,
                       float* gains, int32_t& standsFrom) {
  float g = envGain;
  standsFrom = count;
  for (int32_t n = 0; n < count; ++n) {
    const float next = g + (envTarget - g) * envCoeff;
    // Frame n is itself silent, so the count returned stops before it.
    if (next < kSilentGain && envTarget == 0.0f) {
      kernels.fill(gains + n, 0.0f, count - n);
      envGain = 0.0f;
      standsFrom = n;
      return n;
    }
    // Within a call the step depends on g alone, so equal bits repeat from here.
    const bool standing = bitsOf(next) == bitsOf(g);
    g = next;
    gains[n] = g;
    if (standing) {
      kernels.fill(gains + n + 1, g, count - n - 1);
      standsFrom = n;
      break;
    }
  }
  envGain = g;
  return count;
}

void readHead(const LoopKernels& kernels, const float* loop, int32_t& pos, int32_t start, int32_t end,
              const float* gains, int32_t count, float* out) {
  const int32_t seamStart = end - kSeamLength;
  int32_t n = 0;
  while (n < count) {
    // Past the end (not after a capture): one frame, and back to the start.
    const int32_t run = pos >= end ? 1 : (end - pos < count - n ? end - pos : count - n);
    // At end - 1 the sample blended in is start - 1, so start must be at least kSeamLength.
    kernels.head(loop, pos, seamStart, end - start, gains + n, run, out + n);
    pos += run;
    if (pos >= end) pos = start;
    n += run;
  }
}

}  // namespace kelvane
