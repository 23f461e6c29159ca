#include "effect/frame_kernels.h"

#include <cmath>

#include "effect/cubic_read.h"
#include "effect/loop_voice.h"
#include "effect/simd/float_bits.h"
#include "effect/simd/processor.h"

namespace kelvane {
namespace {

constexpr float kDenormalFloor = 1e-20f;
constexpr float kInverseSeamLength = 0.00048828125f;  // 1 / 2048, the seam length

// Left in lane 0, right in lane 1 (on x86 one SSE register).
typedef float Pair __attribute__((vector_size(8)));

void inputFrames(const float* inL, const float* inR, float limit, int32_t count, float* history,
                 uint32_t* finite) {
  const uint32_t limitBits = bitsOf(limit);
  for (int32_t n = 0; n < count; ++n) {
    // Bit tests combined without branches, so that the loop vectorizes.
    const bool finiteL = isFiniteBits(inL[n]);
    const bool finiteR = isFiniteBits(inR[n]);
    const bool finiteInput = finiteL & finiteR;
    const float m = (inL[n] + inR[n]) * 0.5f;
    const uint32_t bits = (finiteInput & isFiniteBits(m)) ? bitsOf(m) : 0u;
    // Finite here, so that |m| > limit exactly when its magnitude bits are larger.
    history[n] = floatOf((bits & kMagnitudeBits) > limitBits ? (bits & kSignBit) | limitBits : bits);
    finite[n] = finiteInput ? ~0u : 0u;
  }
}

void loopHead(const float* loop, int32_t pos, int32_t seamStart, int32_t back, const float* env, int32_t count,
              float* out) {
  for (int32_t k = 0; k < count; ++k) {
    const int32_t p = pos + k;
    float s = loop[p];
    if (p >= seamStart) {
      const float t = static_cast<float>(p - seamStart) * kInverseSeamLength;
      const float w = t * t * (3.0f - 2.0f * t);
      s = loop[p] * (1.0f - w) + loop[p - back] * w;
    }
    out[k] = env[k] * s;
  }
}

void mixHeads(const float* a0, const float* b0, const float* a1, const float* b1, const float* env0,
              const float* env1, int32_t count, float* mid, float* side, float* env) {
  for (int32_t n = 0; n < count; ++n) {
    const float a = a0[n] + a1[n];
    const float b = b0[n] + b1[n];
    mid[n] = (a + b) * 0.5f;
    side[n] = (a - b) * 0.5f;
    env[n] = duckEnvelope(env0[n], env1[n]);
  }
}

void fixedPositions(uint32_t first, uint32_t perFrame, int32_t count, int32_t* index, float* fraction) {
  uint32_t p = first;
  for (int32_t k = 0; k < count; ++k) {
    index[k] = static_cast<int32_t>(p >> 16);
    fraction[k] = static_cast<float>(p & 0xffffu) * 0x1p-16f;  // exact: 16 bits
    p += perFrame;
  }
}

#if defined(__x86_64__) || defined(__SSE2__)
// cubicAt for four reads at once, lane by lane the same float32 operations.
typedef float Lanes4 __attribute__((vector_size(16)));

void cubicRead4(const float* line, const int32_t* i, const float* fraction, float* out) {
  Lanes4 ym1, y0, y1, y2, f;
  for (int32_t l = 0; l < 4; ++l) {
    ym1[l] = line[(i[l] - 1) & kDelayLineMask];
    y0[l] = line[i[l] & kDelayLineMask];
    y1[l] = line[(i[l] + 1) & kDelayLineMask];
    y2[l] = line[(i[l] + 2) & kDelayLineMask];
    f[l] = fraction[l];
  }
  const Lanes4 half = {0.5f, 0.5f, 0.5f, 0.5f};
  const Lanes4 two = {2.0f, 2.0f, 2.0f, 2.0f};
  const Lanes4 three = {3.0f, 3.0f, 3.0f, 3.0f};
  const Lanes4 four = {4.0f, 4.0f, 4.0f, 4.0f};
  const Lanes4 five = {5.0f, 5.0f, 5.0f, 5.0f};
  const Lanes4 v = y0 + half * f * ((y1 - ym1) + f * ((two * ym1 - five * y0 + four * y1 - y2) +
                                                       f * (three * (y0 - y1) + y2 - ym1)));
  for (int32_t l = 0; l < 4; ++l) out[l] = v[l];
}
#endif

void pitchReads(const float* line, const PitchReadFrames& r, float* out) {
  const int32_t count = r.count;
  int32_t n = 0;
#if defined(__x86_64__) || defined(__SSE2__)
  // Four reads side by side in one SSE register.
  for (; n + 4 <= count; n += 4) {
    float outgoing[4], incoming[4];
    cubicRead4(line, r.outIndex + n, r.outFraction + n, outgoing);
    const bool anyFading = (r.fading[n] | r.fading[n + 1] | r.fading[n + 2] | r.fading[n + 3]) != 0;
    if (anyFading) cubicRead4(line, r.inIndex + n, r.inFraction + n, incoming);
    for (int32_t l = 0; l < 4; ++l) {
      const float e = r.weight[n + l];
      out[n + l] = r.fading[n + l] != 0 ? incoming[l] * e + outgoing[l] * (1.0f - e) : outgoing[l];
    }
  }
#endif
  for (; n < count; ++n) {
    const float outgoing = cubicAt(line, r.outIndex[n], r.outFraction[n]);
    if (r.fading[n] != 0) {
      const float e = r.weight[n];
      out[n] = cubicAt(line, r.inIndex[n], r.inFraction[n]) * e + outgoing * (1.0f - e);
    } else {
      out[n] = outgoing;
    }
  }
}

bool passOutputs(const float* v, const uint32_t* finite, float* out, int32_t count);

bool wetPath(const WetFrames& f, const MixGains& g, FilterLanes& filter, float& duckGain) {
  float preClipL[kKernelChunk], preClipR[kKernelChunk];
  const Pair b0 = {filter.b0, filter.b0}, b1 = {filter.b1, filter.b1}, b2 = {filter.b2, filter.b2};
  const Pair a1 = {filter.a1, filter.a1}, a2 = {filter.a2, filter.a2};
  // mid - w side is mid + (-w) side exactly.
  const Pair signedWidth = {g.widthGain, -g.widthGain};
  Pair z1 = {filter.z1[0], filter.z1[1]};
  Pair z2 = {filter.z2[0], filter.z2[1]};
  float duck = duckGain;  // in locals: the compiler cannot tell the outputs do not alias them
  for (int32_t n = 0; n < f.count; ++n) {
    const float duckTarget = 1.0f + g.duckDepth * f.env[n];
    duck = duck + (duckTarget - duck) * g.duckCoeff;
    const float subPart = g.subGain * f.sub[n];
    const float shimmerPart = g.shimmerGain * f.shim[n];
    const Pair inner = Pair{f.mid[n], f.mid[n]} + signedWidth * f.side[n];
    const Pair x = g.levelGain * (subPart + (shimmerPart + inner));
    const Pair y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    float yL = y[0];
    float yR = y[1];
    if (fabsf(yL) < kDenormalFloor) yL = 0.0f;
    if (fabsf(yR) < kDenormalFloor) yR = 0.0f;
    preClipL[n] = g.outGain * (yL + f.dryL[n] * (g.dryGain * duck));
    preClipR[n] = g.outGain * (yR + f.dryR[n] * (g.dryGain * duck));
  }
  duckGain = duck;
  filter.z1[0] = z1[0];
  filter.z1[1] = z1[1];
  filter.z2[0] = z2[0];
  filter.z2[1] = z2[1];
  const bool clippedL = f.outL != nullptr && passOutputs(preClipL, f.finite, f.outL, f.count);
  const bool clippedR = f.outR != nullptr && passOutputs(preClipR, f.finite, f.outR, f.count);
  return clippedL || clippedR;
}

// Loop, pitch voices and filter all give +0, so yL = yR = 0: the dry path
// alone, with the same operations. The duck target is the same for every frame
// here, so once the gain stops moving it stays.
void dryPath(const float* dryL, const float* dryR, float env, const MixGains& g, int32_t count, float* preClipL,
             float* preClipR, float& duckGain) {
  const float duckTarget = 1.0f + g.duckDepth * env;
  float duck = duckGain;
  int32_t n = 0;
  for (; n < count; ++n) {
    const float next = duck + (duckTarget - duck) * g.duckCoeff;
    if (next == duck) break;
    duck = next;
    preClipL[n] = g.outGain * (0.0f + dryL[n] * (g.dryGain * duck));
    preClipR[n] = g.outGain * (0.0f + dryR[n] * (g.dryGain * duck));
  }
  const float dryScale = g.dryGain * duck;
  for (; n < count; ++n) {
    preClipL[n] = g.outGain * (0.0f + dryL[n] * dryScale);
    preClipR[n] = g.outGain * (0.0f + dryR[n] * dryScale);
  }
  duckGain = duck;
}

bool passOutputs(const float* v, const uint32_t* finite, float* out, int32_t count) {
  const uint32_t kneeBits = bitsOf(0.9f);
  bool clipped = false;
  for (int32_t n = 0; n < count; ++n) {
    const uint32_t bits = bitsOf(v[n]);
    const bool passes = (bits & kMagnitudeBits) <= kneeBits;
    clipped = clipped | ((finite[n] != 0) & !passes);  // without branches, so that the loop vectorizes
    out[n] = floatOf(bits & finite[n]);
  }
  return clipped;
}

bool idleFrames(const IdleFrames& frames, const MixGains& g, float env, float& duckGain) {
  const IdleFrames f = frames;  // a copy: the stores through its pointers cannot reach it
#if !defined(__SSE2__)
  // Scalar code does less in one pass than in three (with SSE the three
  // passes vectorize and are faster).
  const float duckTarget = 1.0f + g.duckDepth * env;
  if (duckGain + (duckTarget - duckGain) * g.duckCoeff == duckGain) {
    // The gain stands: the three passes in one. A missing output's stores go
    // to scratch.
    const float scale = g.dryGain * duckGain;
    const uint32_t limitBits = bitsOf(f.historyLimit), kneeBits = bitsOf(0.9f);
    float scratch[kKernelChunk];
    float* outL = f.outL != nullptr ? f.outL : scratch;
    float* outR = f.outR != nullptr ? f.outR : scratch;
    const uint32_t useL = f.outL != nullptr ? ~0u : 0u, useR = f.outR != nullptr ? ~0u : 0u;
    uint32_t beyond = 0;
    for (int32_t n = 0; n < f.count; ++n) {
      const float l = f.inL[n], r = f.inR[n];
      const bool finiteL = isFiniteBits(l);
      const bool finiteR = isFiniteBits(r);
      const uint32_t finite = (finiteL & finiteR) ? ~0u : 0u;
      const float m = (l + r) * 0.5f;
      const uint32_t bits = bitsOf(m) & (isFiniteBits(m) ? finite : 0u);
      f.history[n] = floatOf((bits & kMagnitudeBits) > limitBits ? (bits & kSignBit) | limitBits : bits);
      const uint32_t preL = bitsOf(g.outGain * (0.0f + l * scale));
      const uint32_t preR = bitsOf(g.outGain * (0.0f + r * scale));
      const uint32_t beyondL = (preL & kMagnitudeBits) > kneeBits ? useL : 0u;
      const uint32_t beyondR = (preR & kMagnitudeBits) > kneeBits ? useR : 0u;
      beyond |= finite & (beyondL | beyondR);
      outL[n] = floatOf(preL & finite);
      outR[n] = floatOf(preR & finite);
    }
    return beyond != 0;
  }
#endif
  uint32_t finite[kKernelChunk];
  float preClipL[kKernelChunk], preClipR[kKernelChunk];
  inputFrames(f.inL, f.inR, f.historyLimit, f.count, f.history, finite);
  dryPath(f.inL, f.inR, env, g, f.count, preClipL, preClipR, duckGain);
  const bool clippedL = f.outL != nullptr && passOutputs(preClipL, finite, f.outL, f.count);
  const bool clippedR = f.outR != nullptr && passOutputs(preClipR, finite, f.outR, f.count);
  return clippedL || clippedR;
}

void fill(float* out, float value, int32_t count) {
  for (int32_t n = 0; n < count; ++n) out[n] = value;
}

constexpr FrameKernels kBaseline{"baseline",     inputFrames, loopHead, mixHeads, fixedPositions,
                                 pitchReads,     wetPath,     idleFrames, passOutputs, fill};

#if defined(__arm__)
// Chosen once when the library loads; the processor does not change.
const FrameKernels* const kNeon = processorHasNeon() ? &neonKernelTable() : nullptr;
#endif

}  // namespace

const FrameKernels& baselineFrameKernels() { return kBaseline; }

#if defined(__arm__)
const FrameKernels* neonFrameKernels() { return kNeon; }
#else
const FrameKernels* neonFrameKernels() { return nullptr; }
#endif

#if defined(__arm__)
const FrameKernels& frameKernelsFor(bool flushToZero) {
  return kNeon != nullptr && flushToZero ? *kNeon : kBaseline;
}
#else
const FrameKernels& frameKernelsFor(bool) { return kBaseline; }
#endif

}  // namespace kelvane
