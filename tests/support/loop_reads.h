// A loop voice read the way the frame loop reads it: its envelope, then its
// two heads, through the product's own functions and kernels, a run of frames
// at a time. The voice tests look at the heads this way.
#pragma once

#include <algorithm>
#include <cstdint>

#include "effect/frame_kernels.h"
#include "effect/voices/loop_voice.h"
#include "tests/support/frame_reference.h"

namespace loop_reads {

// count frames of a voice, head A into a and head B into b (either may be
// null); a voice whose gain snaps to 0 gives 0 and its heads stand still.
inline void readFrames(kelvane::LoopVoice& voice, int32_t count, float* a = nullptr, float* b = nullptr,
                       const kelvane::FrameKernels& kernels = kelvane::baselineFrameKernels()) {
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(count - done, kelvane::kKernelChunk);
    float gains[kelvane::kKernelChunk], headA[kelvane::kKernelChunk], headB[kelvane::kKernelChunk];
    int32_t standsFrom;
    const int32_t live =
        kelvane::envelopeFrames(kernels.loop, voice.envGain, voice.envTarget, voice.envCoeff, n, gains, standsFrom);
    kelvane::readHead(kernels.loop, voice.loopSamples, voice.posA, voice.startA, voice.endA, gains, live, headA);
    kelvane::readHead(kernels.loop, voice.loopSamples, voice.posB, voice.startB, voice.endB, gains, live, headB);
    std::fill(headA + live, headA + n, 0.0f);
    std::fill(headB + live, headB + n, 0.0f);
    if (a != nullptr) std::copy(headA, headA + n, a + done);
    if (b != nullptr) std::copy(headB, headB + n, b + done);
    done += n;
  }
}

// One frame of a voice.
inline frame_reference::HeadSamples readFrame(kelvane::LoopVoice& voice) {
  frame_reference::HeadSamples heads;
  readFrames(voice, 1, &heads.a, &heads.b);
  return heads;
}

}  // namespace loop_reads
