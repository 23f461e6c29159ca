// One captured loop, played by two read heads whose loops differ in length,
// and what the frame loop does with both voices over a chunk of frames.
#pragma once

#include <cstdint>

#include "effect/core/constants.h"
#include "effect/simd/float_bits.h"
#include "effect/voices/loop_kernels.h"

namespace kelvane {

// A loop voice is read while its gain is above this or it is held.
constexpr float kAudibleGain = 0.0001f;

struct LoopVoice {
  float loopSamples[kLoopLength] = {};  // index 0 oldest, kLoopLength - 1 newest
  int32_t startA = 0;
  int32_t endA = 0;  // exclusive
  int32_t startB = 0;
  int32_t endB = 0;  // exclusive
  int32_t posA = 0;
  int32_t posB = 0;
  float envGain = 0.0f;
  float envTarget = 0.0f;
  float envCoeff = 0.0f;
};

inline bool isAudible(float envGain, float envTarget) { return envGain > kAudibleGain || envTarget > 0.0f; }
inline bool isAudible(const LoopVoice& voice) { return isAudible(voice.envGain, voice.envTarget); }

// Audio thread: one voice's envelope frame by frame, gains[n] after frame n.
// Returns the frames before its gain snaps to 0 for good (count if it does
// not), after which its heads neither sound nor move. Once a step leaves the
// gain where it was, every later step does too; standsFrom is the frame from
// which the gain holds one value.
int32_t envelopeFrames(const LoopKernels& kernels, float& envGain, float envTarget, float envCoeff, int32_t count,
                       float* gains, int32_t& standsFrom);

// Audio thread: one head over count frames, out[n] = gains[n] x its
// (seam-blended) sample, its position moving on and wrapping to start.
void readHead(const LoopKernels& kernels, const float* loop, int32_t& pos, int32_t start, int32_t end,
              const float* gains, int32_t count, float* out);

namespace {

// Audio thread: the ducking envelope while neither voice is read.
inline float idleEnvelope(const LoopVoice& voice0, const LoopVoice& voice1) {
  return duckEnvelope<simd::Scalar>({voice0.envGain}, {voice1.envGain}).v;
}

// Audio thread, while either voice sounds or is held: both voices over count
// frames into mid, side and the ducking envelope; the voices are read up to
// the frame after which neither sounds nor is held, and the rest of the
// chunk is silence. Returns the frame from which env holds one value.
[[gnu::always_inline]] inline int32_t playLoopVoices(const LoopKernels& kernels, LoopVoice& voice0, LoopVoice& voice1,
                                                     int32_t count, float* mid, float* side, float* env) {
  float gains0[kKernelChunk], gains1[kKernelChunk];
  float gain0 = voice0.envGain, gain1 = voice1.envGain;
  int32_t stands0, stands1;
  const int32_t live0 = envelopeFrames(kernels, gain0, voice0.envTarget, voice0.envCoeff, count, gains0, stands0);
  const int32_t live1 = envelopeFrames(kernels, gain1, voice1.envTarget, voice1.envCoeff, count, gains1, stands1);
  int32_t read = count;
  // A held voice sounds all through the chunk.
  for (int32_t n = 0; n < count && !(voice0.envTarget > 0.0f) && !(voice1.envTarget > 0.0f); ++n) {
    if (!isAudible(gains0[n], voice0.envTarget) && !isAudible(gains1[n], voice1.envTarget)) {
      read = n + 1;
      break;
    }
  }
  voice0.envGain = read < count ? gains0[read - 1] : gain0;
  voice1.envGain = read < count ? gains1[read - 1] : gain1;
  float heads[4][kKernelChunk];
  const float* headsAt[4];
  int32_t live[2] = {live0 < read ? live0 : read, live1 < read ? live1 : read};
  LoopVoice* voices[2] = {&voice0, &voice1};
  const float* gains[2] = {gains0, gains1};
  for (int32_t v = 0; v < 2; ++v) {
    // A voice silent all through the chunk (the one a new freeze replaced,
    // once it has faded) gives +0 from its heads.
    if (live[v] == 0) {
      headsAt[2 * v] = headsAt[2 * v + 1] = kSilence;
      continue;
    }
    LoopVoice& voice = *voices[v];
    readHead(kernels, voice.loopSamples, voice.posA, voice.startA, voice.endA, gains[v], live[v], heads[2 * v]);
    readHead(kernels, voice.loopSamples, voice.posB, voice.startB, voice.endB, gains[v], live[v], heads[2 * v + 1]);
    kernels.fill(heads[2 * v] + live[v], 0.0f, read - live[v]);
    kernels.fill(heads[2 * v + 1] + live[v], 0.0f, read - live[v]);
    headsAt[2 * v] = heads[2 * v];
    headsAt[2 * v + 1] = heads[2 * v + 1];
  }
  const int32_t stands = stands0 > stands1 ? stands0 : stands1;
  const int32_t steadyFrom = stands < read ? stands : read - 1;
  kernels.mixHeads(headsAt[0], headsAt[1], headsAt[2], headsAt[3], gains0, gains1, read, steadyFrom, mid, side, env);
  // Once both are silent again, the rest of the chunk is not read.
  for (int32_t n = read; n < count; ++n) {
    mid[n] = 0.0f;
    side[n] = 0.0f;
    env[n] = env[read - 1];
  }
  return steadyFrom;
}

}  // namespace
}  // namespace kelvane
