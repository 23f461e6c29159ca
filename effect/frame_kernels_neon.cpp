// The frame loop's passes in NEON: four frames per register, or both channels
// of a frame in one half register where a pass runs frame by frame. This file
// alone is compiled for NEON (effect/CMakeLists.txt) and includes nothing with
// inline code of the library's, so no NEON code leaks into the baseline.
// Multiplies and adds stay separate (vmla/vmls would round differently); NEON
// flushes subnormals, as the baseline does in the blocks that use this set.
// The frames short of a group of four go to the baseline's pass.
#include <arm_neon.h>

#include <cstring>

#include "effect/frame_kernels.h"

namespace kelvane {
// A namespace of its own: the baseline file has functions of the same names,
// and no NEON copy may ever be taken for one of them.
namespace neon_kernels {
namespace {

constexpr uint32_t kMagnitudeMask = 0x7fffffffu;
constexpr uint32_t kInfinity = 0x7f800000u;
constexpr float kDenormalFloor = 1e-20f;
constexpr float kInverseSeamLength = 0.00048828125f;  // 1 / 2048, the seam length

const FrameKernels& base() { return baselineFrameKernels(); }

uint32x4_t bitsOf(float v) { return vreinterpretq_u32_f32(vdupq_n_f32(v)); }

// Lanes whose value is finite: all ones. Magnitudes are compared as the bits
// shifted left by one, where the sign drops out.
inline uint32x4_t finiteLanes(uint32x4_t bits) {
  return vcltq_u32(vshlq_n_u32(bits, 1), vdupq_n_u32(kInfinity << 1));
}

// inputFrames for four frames: what goes into the history, and the lanes
// whose inputs are both finite.
struct InputLanes {
  uint32x4_t history;
  uint32x4_t finite;
};

inline InputLanes inputLanes(float32x4_t l, float32x4_t r, uint32x4_t limit) {
  const uint32x4_t both = vandq_u32(finiteLanes(vreinterpretq_u32_f32(l)), finiteLanes(vreinterpretq_u32_f32(r)));
  const uint32x4_t mBits = vreinterpretq_u32_f32(vmulq_f32(vaddq_f32(l, r), vdupq_n_f32(0.5f)));
  const uint32x4_t bits = vandq_u32(mBits, vandq_u32(both, finiteLanes(mBits)));
  const uint32x4_t over = vcgtq_u32(vshlq_n_u32(bits, 1), vshlq_n_u32(limit, 1));
  const uint32x4_t limited = vorrq_u32(vbicq_u32(bits, vdupq_n_u32(kMagnitudeMask)), limit);
  return {vbslq_u32(over, limited, bits), both};
}

// a > b lane by lane. (The compiler's vcgtq_f32 and vcltq_f32 are scalar
// compares unless fast math is on.)
inline uint32x4_t greaterLanes(float32x4_t a, float32x4_t b) {
  uint32x4_t r;
  asm("vcgt.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a), "w"(b));
  return r;
}

inline bool anyLane(uint32x4_t m) {
  const uint32x2_t h = vorr_u32(vget_low_u32(m), vget_high_u32(m));
  return (vget_lane_u32(h, 0) | vget_lane_u32(h, 1)) != 0;
}

void inputFrames(const float* inL, const float* inR, float limit, int32_t count, float* history, uint32_t* finite) {
  const uint32x4_t limitLanes = bitsOf(limit);
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const InputLanes lanes = inputLanes(vld1q_f32(inL + n), vld1q_f32(inR + n), limitLanes);
    vst1q_f32(history + n, vreinterpretq_f32_u32(lanes.history));
    vst1q_u32(finite + n, lanes.finite);
  }
  if (n < count) base().inputFrames(inL + n, inR + n, limit, count - n, history + n, finite + n);
}

void loopHead(const float* loop, int32_t pos, int32_t seamStart, int32_t back, const float* env, int32_t count,
              float* out) {
  int32_t k = 0;
  // Before the seam: the samples as they are.
  const int32_t plain = seamStart - pos;
  for (; k + 4 <= count && k + 4 <= plain; k += 4) {
    vst1q_f32(out + k, vmulq_f32(vld1q_f32(env + k), vld1q_f32(loop + pos + k)));
  }
  // The group the seam starts in, if it starts inside one, as the baseline takes it.
  if (k < plain && k + 4 <= count) {
    base().loopHead(loop, pos + k, seamStart, back, env + k, 4, out + k);
    k += 4;
  }
  // In the seam: t = (p - seamStart) / 2048, w = t t (3 - 2 t), s = s (1 - w) + earlier w.
  const int32x4_t lane = {0, 1, 2, 3};
  const float32x4_t one = vdupq_n_f32(1.0f), two = vdupq_n_f32(2.0f), three = vdupq_n_f32(3.0f);
  const float32x4_t inverse = vdupq_n_f32(kInverseSeamLength);
  for (; k + 4 <= count; k += 4) {
    const int32_t p = pos + k;
    const float32x4_t t = vmulq_f32(vcvtq_f32_s32(vaddq_s32(vdupq_n_s32(p - seamStart), lane)), inverse);
    const float32x4_t w = vmulq_f32(vmulq_f32(t, t), vsubq_f32(three, vmulq_f32(two, t)));
    const float32x4_t s =
        vaddq_f32(vmulq_f32(vld1q_f32(loop + p), vsubq_f32(one, w)), vmulq_f32(vld1q_f32(loop + p - back), w));
    vst1q_f32(out + k, vmulq_f32(vld1q_f32(env + k), s));
  }
  if (k < count) base().loopHead(loop, pos + k, seamStart, back, env + k, count - k, out + k);
}

void mixHeads(const float* a0, const float* b0, const float* a1, const float* b1, const float* env0, const float* env1,
              int32_t count, float* mid, float* side, float* env) {
  const float32x4_t half = vdupq_n_f32(0.5f), one = vdupq_n_f32(1.0f);
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const float32x4_t a = vaddq_f32(vld1q_f32(a0 + n), vld1q_f32(a1 + n));
    const float32x4_t b = vaddq_f32(vld1q_f32(b0 + n), vld1q_f32(b1 + n));
    vst1q_f32(mid + n, vmulq_f32(vaddq_f32(a, b), half));
    vst1q_f32(side + n, vmulq_f32(vsubq_f32(a, b), half));
    // fminf(fmaxf(e0, e1), 1): a NaN gives the other operand.
    const float32x4_t e0 = vld1q_f32(env0 + n), e1 = vld1q_f32(env1 + n);
    const uint32x4_t takeFirst = vorrq_u32(greaterLanes(e0, e1), vmvnq_u32(vceqq_f32(e1, e1)));
    const float32x4_t louder = vbslq_f32(takeFirst, e0, e1);
    vst1q_f32(env + n, vbslq_f32(greaterLanes(one, louder), louder, one));
  }
  if (n < count)
    base().mixHeads(a0 + n, b0 + n, a1 + n, b1 + n, env0 + n, env1 + n, count - n, mid + n, side + n, env + n);
}

void fixedPositions(uint32_t first, uint32_t perFrame, int32_t count, int32_t* index, float* fraction) {
  const uint32x4_t lane = {0, 1, 2, 3};
  uint32x4_t p = vmlaq_n_u32(vdupq_n_u32(first), lane, perFrame);  // integer: exact
  const uint32x4_t step = vdupq_n_u32(4u * perFrame);
  const uint32x4_t low = vdupq_n_u32(0xffffu);
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    vst1q_s32(index + k, vreinterpretq_s32_u32(vshrq_n_u32(p, 16)));
    vst1q_f32(fraction + k, vcvtq_n_f32_u32(vandq_u32(p, low), 16));  // exact: 16 bits
    p = vaddq_u32(p, step);
  }
  if (k < count)
    base().fixedPositions(first + static_cast<uint32_t>(k) * perFrame, perFrame, count - k, index + k, fraction + k);
}

// The Catmull-Rom polynomial of four reads, one tap of all four per register:
// y0 + 0.5 f ((y1 - ym1) + f ((2 ym1 - 5 y0 + 4 y1 - y2) + f (3 (y0 - y1) + y2 - ym1))).
struct CubicConstants {
  float32x4_t half = vdupq_n_f32(0.5f), two = vdupq_n_f32(2.0f), three = vdupq_n_f32(3.0f);
  float32x4_t four = vdupq_n_f32(4.0f), five = vdupq_n_f32(5.0f);
  int32x4_t one = vdupq_n_s32(1), apart = {0, 2, 4, 6};
  uint32x4_t mask = vdupq_n_u32(kPitchLineMask);
};

inline float32x4_t catmullRom(float32x4_t ym1, float32x4_t y0, float32x4_t y1, float32x4_t y2, float32x4_t f,
                              const CubicConstants& k) {
  const float32x4_t c2 =
      vsubq_f32(vaddq_f32(vsubq_f32(vmulq_f32(k.two, ym1), vmulq_f32(k.five, y0)), vmulq_f32(k.four, y1)), y2);
  const float32x4_t c3 = vsubq_f32(vaddq_f32(vmulq_f32(k.three, vsubq_f32(y0, y1)), y2), ym1);
  const float32x4_t inner = vaddq_f32(vsubq_f32(y1, ym1), vmulq_f32(f, vaddq_f32(c2, vmulq_f32(f, c3))));
  return vaddq_f32(y0, vmulq_f32(vmulq_f32(k.half, f), inner));
}

// Four reads: each read's four samples in one load where they do not wrap,
// then transposed so that each register holds one tap of all four. Reads two
// samples apart (the octave-up voice) take two deinterleaving loads instead.
template <bool kTwoApart>
inline float32x4_t cubic4(const float* line, const int32_t* index, const float* fraction, const CubicConstants& k) {
  const int32x4_t i = vld1q_s32(index);
  const uint32x4_t first = vandq_u32(vreinterpretq_u32_s32(vsubq_s32(i, k.one)), k.mask);
  const uint32x2_t pairMax = vpmax_u32(vget_low_u32(first), vget_high_u32(first));
  const uint32_t lastFirst = vget_lane_u32(vpmax_u32(pairMax, pairMax), 0);
  const float32x4_t f = vld1q_f32(fraction);
  const uint32_t first0 = vgetq_lane_u32(first, 0);
  if (kTwoApart && first0 <= static_cast<uint32_t>(kPitchLineMask - 9) &&
      !anyLane(vmvnq_u32(vceqq_s32(i, vaddq_s32(vdupq_lane_s32(vget_low_s32(i), 0), k.apart))))) {
    // Taps first0 .. first0 + 9: ym1 and y0 from the even and odd samples from
    // first0, y1 and y2 from first0 + 2.
    const float32x4x2_t low = vld2q_f32(line + first0);
    const float32x4x2_t high = vld2q_f32(line + first0 + 2);
    return catmullRom(low.val[0], low.val[1], high.val[0], high.val[1], f, k);
  }
  float32x4_t taps[4];
  if (lastFirst <= static_cast<uint32_t>(kPitchLineMask - 3)) {
    taps[0] = vld1q_f32(line + first0);
    taps[1] = vld1q_f32(line + vgetq_lane_u32(first, 1));
    taps[2] = vld1q_f32(line + vgetq_lane_u32(first, 2));
    taps[3] = vld1q_f32(line + vgetq_lane_u32(first, 3));
  } else {
    const uint32_t at[4] = {first0, vgetq_lane_u32(first, 1), vgetq_lane_u32(first, 2), vgetq_lane_u32(first, 3)};
    for (int32_t l = 0; l < 4; ++l) {
      const float v[4] = {line[at[l]], line[(at[l] + 1) & kPitchLineMask], line[(at[l] + 2) & kPitchLineMask],
                          line[(at[l] + 3) & kPitchLineMask]};
      taps[l] = vld1q_f32(v);
    }
  }
  const float32x4x2_t t01 = vtrnq_f32(taps[0], taps[1]);
  const float32x4x2_t t23 = vtrnq_f32(taps[2], taps[3]);
  const float32x4_t ym1 = vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]));
  const float32x4_t y0 = vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]));
  const float32x4_t y1 = vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]));
  const float32x4_t y2 = vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]));
  return catmullRom(ym1, y0, y1, y2, f, k);
}

template <bool kTwoApart>
void pitchReadsOf(const float* line, const PitchReadFrames& r, float* out) {
  const CubicConstants k;
  const float32x4_t one = vdupq_n_f32(1.0f);
  // In locals: the stores to out could alias the record's fields otherwise.
  const int32_t* const outIndex = r.outIndex;
  const float* const outFraction = r.outFraction;
  const int32_t* const inIndex = r.inIndex;
  const float* const inFraction = r.inFraction;
  const float* const weight = r.weight;
  const uint32_t* const fadingAt = r.fading;
  const int32_t count = r.count;
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const float32x4_t outgoing = cubic4<kTwoApart>(line, outIndex + n, outFraction + n, k);
    const uint32x4_t fading = vld1q_u32(fadingAt + n);
    if (!anyLane(fading)) {
      vst1q_f32(out + n, outgoing);
      continue;
    }
    const float32x4_t incoming = cubic4<kTwoApart>(line, inIndex + n, inFraction + n, k);
    const float32x4_t e = vld1q_f32(weight + n);
    const float32x4_t blend = vaddq_f32(vmulq_f32(incoming, e), vmulq_f32(outgoing, vsubq_f32(one, e)));
    vst1q_f32(out + n, vbslq_f32(fading, blend, outgoing));
  }
  if (n == count) return;
  const PitchReadFrames rest{outIndex + n, outFraction + n, inIndex + n, inFraction + n,
                             weight + n,   fadingAt + n,    count - n,       r.twoApart};
  base().pitchReads(line, rest, out + n);
}

void pitchReads(const float* line, const PitchReadFrames& r, float* out) {
  if (r.twoApart) {
    pitchReadsOf<true>(line, r, out);
  } else {
    pitchReadsOf<false>(line, r, out);
  }
}

// passOutputs for four frames of both channels: the values where finite, +0
// elsewhere; the lanes of a used output beyond the knee (compared as bits
// shifted by one, NaN included) join clipped.
inline uint32x4_t passLanes(uint32x4_t bitsL, uint32x4_t bitsR, uint32x4_t finite, uint32x4_t useL, uint32x4_t useR,
                            uint32x4_t knee, uint32x4_t clipped, float* outL, float* outR) {
  const uint32x4_t beyondL = vandq_u32(useL, vcgtq_u32(vshlq_n_u32(bitsL, 1), knee));
  const uint32x4_t beyondR = vandq_u32(useR, vcgtq_u32(vshlq_n_u32(bitsR, 1), knee));
  vst1q_f32(outL, vreinterpretq_f32_u32(vandq_u32(bitsL, finite)));
  vst1q_f32(outR, vreinterpretq_f32_u32(vandq_u32(bitsR, finite)));
  return vorrq_u32(clipped, vandq_u32(finite, vorrq_u32(beyondL, beyondR)));
}

// The duck gain frame by frame (a recursion), as the dry scale it gives; once
// the target stands still and the gain stops moving, the rest is one value.
void duckScales(const float* env, int32_t steady, const MixGains& g, int32_t count, float& duckGain, float* dryScale) {
  float duck = duckGain;
  int32_t n = 0;
  for (; n < count; ++n) {
    const float duckTarget = 1.0f + g.duckDepth * env[n];
    const float next = duck + (duckTarget - duck) * g.duckCoeff;
    if (n >= steady && next == duck) break;
    duck = next;
    dryScale[n] = g.dryGain * duck;
  }
  const float scale = g.dryGain * duck;
  for (; n < count; ++n) dryScale[n] = scale;
  duckGain = duck;
}

bool wetPath(const WetFrames& frames, const MixGains& g, FilterLanes& filter, float& duckGain) {
  const WetFrames f = frames;  // a copy: the stores through its pointers cannot reach it
  const int32_t count = f.count;
  float dryScale[kKernelChunk];
  duckScales(f.env, f.envSteadyFrom, g, count, duckGain, dryScale);

  // The filter's feed-forward products of every frame, left and right interleaved.
  float bx0[2 * kKernelChunk], bx1[2 * kKernelChunk], bx2[2 * kKernelChunk], y[2 * kKernelChunk];
  const float32x4_t width = vdupq_n_f32(g.widthGain), negWidth = vdupq_n_f32(-g.widthGain);
  const float32x4_t level = vdupq_n_f32(g.levelGain);
  const float32x4_t shimmerGain = vdupq_n_f32(g.shimmerGain), subGain = vdupq_n_f32(g.subGain);
  const float32x4_t b0 = vdupq_n_f32(filter.b0), b1 = vdupq_n_f32(filter.b1), b2 = vdupq_n_f32(filter.b2);
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const float32x4_t m = vld1q_f32(f.mid + n), s = vld1q_f32(f.side + n);
    const float32x4_t subPart = vmulq_f32(subGain, vld1q_f32(f.sub + n));
    const float32x4_t shimmerPart = vmulq_f32(shimmerGain, vld1q_f32(f.shim + n));
    // mid - w side is mid + (-w) side exactly.
    const float32x4_t innerL = vaddq_f32(m, vmulq_f32(width, s));
    const float32x4_t innerR = vaddq_f32(m, vmulq_f32(negWidth, s));
    const float32x4_t xL = vmulq_f32(level, vaddq_f32(subPart, vaddq_f32(shimmerPart, innerL)));
    const float32x4_t xR = vmulq_f32(level, vaddq_f32(subPart, vaddq_f32(shimmerPart, innerR)));
    vst2q_f32(bx0 + 2 * n, (float32x4x2_t{{vmulq_f32(b0, xL), vmulq_f32(b0, xR)}}));
    vst2q_f32(bx1 + 2 * n, (float32x4x2_t{{vmulq_f32(b1, xL), vmulq_f32(b1, xR)}}));
    vst2q_f32(bx2 + 2 * n, (float32x4x2_t{{vmulq_f32(b2, xL), vmulq_f32(b2, xR)}}));
  }
  for (; n < count; ++n) {
    const float subPart = g.subGain * f.sub[n];
    const float shimmerPart = g.shimmerGain * f.shim[n];
    const float xL = g.levelGain * (subPart + (shimmerPart + (f.mid[n] + g.widthGain * f.side[n])));
    const float xR = g.levelGain * (subPart + (shimmerPart + (f.mid[n] + -g.widthGain * f.side[n])));
    bx0[2 * n] = filter.b0 * xL;
    bx0[2 * n + 1] = filter.b0 * xR;
    bx1[2 * n] = filter.b1 * xL;
    bx1[2 * n + 1] = filter.b1 * xR;
    bx2[2 * n] = filter.b2 * xL;
    bx2[2 * n + 1] = filter.b2 * xR;
  }

  // The recursion, both channels in one half register.
  const float32x2_t a1 = vdup_n_f32(filter.a1), a2 = vdup_n_f32(filter.a2);
  float32x2_t z1 = vld1_f32(filter.z1), z2 = vld1_f32(filter.z2);
  auto step = [&](float32x2_t b0x, float32x2_t b1x, float32x2_t b2x) {
    const float32x2_t yn = vadd_f32(b0x, z1);
    z1 = vadd_f32(vsub_f32(b1x, vmul_f32(a1, yn)), z2);
    z2 = vsub_f32(b2x, vmul_f32(a2, yn));
    return yn;
  };
  for (n = 0; n + 2 <= count; n += 2) {  // two frames per load and store
    const float32x4_t p0 = vld1q_f32(bx0 + 2 * n), p1 = vld1q_f32(bx1 + 2 * n), p2 = vld1q_f32(bx2 + 2 * n);
    const float32x2_t first = step(vget_low_f32(p0), vget_low_f32(p1), vget_low_f32(p2));
    const float32x2_t second = step(vget_high_f32(p0), vget_high_f32(p1), vget_high_f32(p2));
    vst1q_f32(y + 2 * n, vcombine_f32(first, second));
  }
  if (n < count) vst1_f32(y + 2 * n, step(vld1_f32(bx0 + 2 * n), vld1_f32(bx1 + 2 * n), vld1_f32(bx2 + 2 * n)));
  vst1_f32(filter.z1, z1);
  vst1_f32(filter.z2, z2);

  // Tiny filter outputs count as 0; then the ducked dry and the output gain;
  // then the output stage's pass. A missing output's stores go to scratch.
  float scratch[kKernelChunk];
  float* outL = f.outL != nullptr ? f.outL : scratch;
  float* outR = f.outR != nullptr ? f.outR : scratch;
  const uint32x4_t useL = vdupq_n_u32(f.outL != nullptr ? ~0u : 0u), useR = vdupq_n_u32(f.outR != nullptr ? ~0u : 0u);
  const uint32x4_t knee = vshlq_n_u32(bitsOf(0.9f), 1);
  const float32x4_t floor = vdupq_n_f32(kDenormalFloor), zero = vdupq_n_f32(0.0f);
  const float32x4_t outGain = vdupq_n_f32(g.outGain);
  uint32x4_t clipped = vdupq_n_u32(0);
  for (n = 0; n + 4 <= count; n += 4) {
    const float32x4x2_t yy = vld2q_f32(y + 2 * n);
    const float32x4_t yL = vbslq_f32(greaterLanes(floor, vabsq_f32(yy.val[0])), zero, yy.val[0]);
    const float32x4_t yR = vbslq_f32(greaterLanes(floor, vabsq_f32(yy.val[1])), zero, yy.val[1]);
    const float32x4_t scale = vld1q_f32(dryScale + n);
    const uint32x4_t bitsL =
        vreinterpretq_u32_f32(vmulq_f32(outGain, vaddq_f32(yL, vmulq_f32(vld1q_f32(f.dryL + n), scale))));
    const uint32x4_t bitsR =
        vreinterpretq_u32_f32(vmulq_f32(outGain, vaddq_f32(yR, vmulq_f32(vld1q_f32(f.dryR + n), scale))));
    clipped = passLanes(bitsL, bitsR, vld1q_u32(f.finite + n), useL, useR, knee, clipped, outL + n, outR + n);
  }
  bool restClipped = false;
  for (; n < count; ++n) {
    float yL = y[2 * n];
    float yR = y[2 * n + 1];
    if (__builtin_fabsf(yL) < kDenormalFloor) yL = 0.0f;
    if (__builtin_fabsf(yR) < kDenormalFloor) yR = 0.0f;
    const float preL = g.outGain * (yL + f.dryL[n] * dryScale[n]);
    const float preR = g.outGain * (yR + f.dryR[n] * dryScale[n]);
    if (f.outL != nullptr) restClipped = base().passOutputs(&preL, f.finite + n, f.outL + n, 1) || restClipped;
    if (f.outR != nullptr) restClipped = base().passOutputs(&preR, f.finite + n, f.outR + n, 1) || restClipped;
  }
  return anyLane(clipped) || restClipped;
}

bool idleFrames(const IdleFrames& frames, const MixGains& g, float env, float& duckGain) {
  const IdleFrames f = frames;  // a copy: the stores through its pointers cannot reach it
  // While the duck gain still moves, frame by frame as the baseline steps it.
  const float duckTarget = 1.0f + g.duckDepth * env;
  const float duck = duckGain;
  if (!(duck + (duckTarget - duck) * g.duckCoeff == duck)) return base().idleFrames(f, g, env, duckGain);
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const float32x4_t scale = vdupq_n_f32(g.dryGain * duck), outGain = vdupq_n_f32(g.outGain);
  const uint32x4_t limit = bitsOf(f.historyLimit), knee = vshlq_n_u32(bitsOf(0.9f), 1);
  // Either output may be missing: then its stores go to scratch.
  float scratch[kKernelChunk];
  const bool haveL = f.outL != nullptr, haveR = f.outR != nullptr;
  const uint32x4_t useL = vdupq_n_u32(haveL ? ~0u : 0u), useR = vdupq_n_u32(haveR ? ~0u : 0u);
  const float* inL = f.inL;
  const float* inR = f.inR;
  float* history = f.history;
  float* outL = haveL ? f.outL : scratch;
  float* outR = haveR ? f.outR : scratch;
  uint32x4_t clipped = vdupq_n_u32(0);
  int32_t n = 0;
  for (; n + 4 <= f.count; n += 4) {
    const float32x4_t l = vld1q_f32(inL + n);
    const float32x4_t r = vld1q_f32(inR + n);
    const InputLanes lanes = inputLanes(l, r, limit);
    const uint32x4_t both = lanes.finite;
    vst1q_f32(history + n, vreinterpretq_f32_u32(lanes.history));
    // the dry path, the gain standing
    const float32x4_t pL = vmulq_f32(outGain, vaddq_f32(zero, vmulq_f32(l, scale)));
    const float32x4_t pR = vmulq_f32(outGain, vaddq_f32(zero, vmulq_f32(r, scale)));
    clipped = passLanes(vreinterpretq_u32_f32(pL), vreinterpretq_u32_f32(pR), both, useL, useR, knee, clipped,
                        outL + n, outR + n);
  }
  bool restClipped = false;
  if (n < f.count) {
    const IdleFrames rest{f.inL + n,
                          f.inR + n,
                          f.historyLimit,
                          f.history + n,
                          haveL ? f.outL + n : nullptr,
                          haveR ? f.outR + n : nullptr,
                          f.count - n};
    restClipped = base().idleFrames(rest, g, env, duckGain);
  }
  return anyLane(clipped) || restClipped;
}

bool passOutputs(const float* v, const uint32_t* finite, float* out, int32_t count) {
  const uint32x4_t knee = bitsOf(0.9f), magnitude = vdupq_n_u32(kMagnitudeMask);
  uint32x4_t clipped = vdupq_n_u32(0);
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const uint32x4_t bits = vreinterpretq_u32_f32(vld1q_f32(v + n));
    const uint32x4_t fin = vld1q_u32(finite + n);
    clipped = vorrq_u32(clipped, vandq_u32(fin, vcgtq_u32(vandq_u32(bits, magnitude), knee)));
    vst1q_f32(out + n, vreinterpretq_f32_u32(vandq_u32(bits, fin)));
  }
  const bool restClipped = n < count && base().passOutputs(v + n, finite + n, out + n, count - n);
  return anyLane(clipped) || restClipped;
}

void fill(float* out, float value, int32_t count) {
  const float32x4_t v = vdupq_n_f32(value);
  int32_t n = 0;
  for (; n + 4 <= count; n += 4) vst1q_f32(out + n, v);
  for (; n < count; ++n) out[n] = value;
}

constexpr FrameKernels kNeon{"neon",     inputFrames, loopHead,   mixHeads,   fixedPositions,
                             pitchReads, wetPath,     idleFrames, passOutputs, fill};

}  // namespace
}  // namespace neon_kernels

const FrameKernels& neonKernelTable() { return neon_kernels::kNeon; }

}  // namespace kelvane
