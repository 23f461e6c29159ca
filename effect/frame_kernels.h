// The frame loop's passes over a chunk of frames, one set per instruction set:
// the baseline set runs everywhere, the NEON set (in a translation unit of its
// own, built for NEON) on ARM processors that have it. The set is chosen once,
// when the library loads. Every set gives the baseline's bits: each lane does
// the baseline's float32 operations in its order, multiplies and adds apart.
// NEON flushes subnormal numbers to zero, which the baseline does only while
// the block runs in flush-to-zero mode; the frame loop uses the NEON set only
// then (see frameKernelsFor).
//
// This header holds plain records and declarations only, so that the NEON unit
// shares no inline code with the rest of the library.
#pragma once

#include <cstdint>

namespace kelvane {

constexpr int32_t kKernelChunk = 128;  // frames per call, at most
constexpr int32_t kPitchLineMask = 8191;  // the pitch voices' delay line: 8192 samples

// The block's gains and the duck coefficient, as the wet and dry paths use them.
struct MixGains {
  float levelGain;
  float widthGain;
  float shimmerGain;
  float subGain;
  float dryGain;
  float outGain;
  float duckDepth;
  float duckCoeff;
};

// The tone filter's coefficients and the state of both channels.
struct FilterLanes {
  float b0, b1, b2, a1, a2;
  float z1[2], z2[2];  // left, right
};

// One chunk's frames as the wet path reads and writes them.
struct WetFrames {
  const float* mid;
  const float* side;
  const float* shim;
  const float* sub;
  const float* env;  // ducking envelope
  int32_t envSteadyFrom;  // from this frame on env holds one value
  const float* dryL;
  const float* dryR;
  const uint32_t* finite;  // of the inputs, as inputFrames gives it
  float* outL;  // either may be null: not written
  float* outR;
  int32_t count;
};

// A chunk of frames in which the loop voices are idle and the pitch voices
// and the filter give +0: what is left of the chain is the input checks, the
// history and the ducked dry path.
struct IdleFrames {
  const float* inL;
  const float* inR;
  float historyLimit;
  float* history;  // the frames' places in the ring (no wrap)
  float* outL;  // either may be null: not written
  float* outR;
  int32_t count;
};

// The reads of a pitch voice's frames: base index (masked on use) and
// fraction of the outgoing read and, where fading is all ones, of the incoming
// read with its weight.
struct PitchReadFrames {
  const int32_t* outIndex;
  const float* outFraction;
  const int32_t* inIndex;
  const float* inFraction;
  const float* weight;
  const uint32_t* fading;  // all ones or zero
  int32_t count;
  // A hint: the reads may sit two samples apart from frame to frame (the
  // octave-up voice), which a set may check for and read faster.
  bool twoApart;
};

struct FrameKernels {
  const char* name;
  // Input checks and the history: mono = (l + r) * 0.5, +0 where l, r or the
  // mono is not finite, limited to +-limit, into history[0, count) (no wrap);
  // finite[n] all ones where both inputs are finite.
  void (*inputFrames)(const float* inL, const float* inR, float limit, int32_t count, float* history,
                      uint32_t* finite);
  // One loop head over count frames with no wrap: out[k] = env[k] x the head's
  // sample at pos + k, seam-blended from seamStart on with the sample `back`
  // before it.
  void (*loopHead)(const float* loop, int32_t pos, int32_t seamStart, int32_t back, const float* env, int32_t count,
                   float* out);
  // The heads of both voices into mid, side and the ducking envelope.
  void (*mixHeads)(const float* a0, const float* b0, const float* a1, const float* b1, const float* env0,
                   const float* env1, int32_t count, float* mid, float* side, float* env);
  // Positions in 16.16 fixed point: first, then each frame adds perFrame;
  // index = position >> 16, fraction = its low 16 bits / 65536.
  void (*fixedPositions)(uint32_t first, uint32_t perFrame, int32_t count, int32_t* index, float* fraction);
  // Catmull-Rom reads of a delay line of 8192 samples, cross-fades blended.
  void (*pitchReads)(const float* line, const PitchReadFrames& frames, float* out);
  // Wet mix, tone filter, ducked dry, then the output stage's pass as
  // passOutputs gives it (and returns whether the clipper is needed).
  // duckGain and the filter state carry over from chunk to chunk.
  bool (*wetPath)(const WetFrames& frames, const MixGains& gains, FilterLanes& filter, float& duckGain);
  // An idle chunk whose ducking envelope stands at env, from the inputs to
  // the output stage's pass: inputFrames, then the dry path alone, then
  // passOutputs on each output. Returns whether an output frame needs the
  // clipper, which then takes the outputs as they stand: passOutputs leaves
  // a finite frame's value unchanged and clears the others.
  bool (*idleFrames)(const IdleFrames& frames, const MixGains& gains, float env, float& duckGain);
  // The output stage's pass: out = v where finite, else +0; returns whether a
  // finite frame is beyond the clipper's knee (NaN included). The clipper
  // leaves values within the knee unchanged and +0 gives +0, so it can then
  // take out as it stands.
  bool (*passOutputs)(const float* v, const uint32_t* finite, float* out, int32_t count);
  void (*fill)(float* out, float value, int32_t count);
};

const FrameKernels& baselineFrameKernels();
// The NEON set where the processor has NEON, else null (always on x86).
const FrameKernels* neonFrameKernels();
#if defined(__arm__)
// The NEON table itself, for processors with NEON only.
const FrameKernels& neonKernelTable();
#endif
// Audio thread, once per block: the set for this block; flushToZero tells
// whether the block runs with subnormals flushed (NEON needs that to agree;
// simd/processor.h).
const FrameKernels& frameKernelsFor(bool flushToZero);

}  // namespace kelvane
