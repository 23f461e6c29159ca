// The frame loop's stages that run several blocks in one pass over a chunk:
// the wet path (wet mix, tone filter, ducked dry, output stage) and the idle
// chunk (input stage, ducked dry, output stage). Each block's arithmetic is
// its own header's; these templates only put it in order. Data and templates
// only, as the NEON unit includes this header too.
#pragma once

#include <cstdint>

#include "effect/core/constants.h"
#include "effect/filter/tone_kernels.h"
#include "effect/mix/mix_kernels.h"
#include "effect/mix/output_stage.h"
#include "effect/simd/lanes.h"
#include "effect/voices/history_kernels.h"

namespace kelvane {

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
// and the filter give +0: what is left of the chain is the input stage and
// the ducked dry path.
struct IdleFrames {
  const float* inL;
  const float* inR;
  float historyLimit;
  float* history;  // the frames' places in the ring (no wrap)
  float* outL;  // either may be null: not written
  float* outR;
  int32_t count;
};

struct ChainKernels {
  // Wet mix, tone filter, ducked dry, then the output stage's pass; returns
  // whether an output frame needs the clipper, which then takes the outputs
  // as they stand. The duck gain and the filter state carry over from chunk
  // to chunk.
  bool (*wetPath)(const WetFrames& frames, const MixGains& gains, ToneFilter& filter, float& duckGain);
  // An idle chunk whose ducking envelope stands at env: the input stage,
  // then the dry path alone, then the output stage's pass, returning as
  // wetPath does.
  bool (*idleFrames)(const IdleFrames& frames, const MixGains& gains, float env, float& duckGain);
  // The clipper over count outputs in place, softClip's bits (mix/output_stage.h).
  void (*clip)(float* out, int32_t count);
};

namespace {

// The dry path and the output stage over frames [from, to) at L: y (the
// filtered wet, or +0) from yAt, the dry scale from scaleAt, the inputs'
// finiteness from finiteAt; into the outputs, the lanes beyond the knee into
// beyondL and beyondR.
template <class L>
struct OutputRun {
  explicit OutputRun(const MixGains& g) : gains(g) {}
  [[gnu::always_inline]] void frames(typename L::F yL, typename L::F yR, typename L::F dryL, typename L::F dryR,
                                     typename L::F scale, typename L::U finite, float* outL, float* outR) {
    beyondL = beyondL | passFrames<L>(outputSum<L>(gains.out, yL, dryL, scale), finite, outL);
    beyondR = beyondR | passFrames<L>(outputSum<L>(gains.out, yR, dryR, scale), finite, outR);
  }
  const MixLanes<L> gains;
  typename L::U beyondL = L::splatBits(0u);
  typename L::U beyondR = L::splatBits(0u);
};

template <class L>
bool wetPath(const WetFrames& frames, const MixGains& g, ToneFilter& filter, float& duckGain) {
  const WetFrames f = frames;  // a copy: the stores through its pointers cannot reach it
  float dryScale[kKernelChunk];
  const float* const env = f.env;
  duckScales<L>([&](int32_t n) { return 1.0f + g.duckDepth * env[n]; }, f.envSteadyFrom, g, f.count, duckGain,
                dryScale);
  // A missing output's stores go to scratch.
  float scratch[kKernelChunk];
  float* const outL = f.outL != nullptr ? f.outL : scratch;
  float* const outR = f.outR != nullptr ? f.outR : scratch;
  bool beyondL = false, beyondR = false;
  simd::splitByWidth<L>(f.count, [&](auto lanes, int32_t from, int32_t to) {
    using V = decltype(lanes);
    const float* const mid = f.mid;
    const float* const side = f.side;
    const float* const shim = f.shim;
    const float* const sub = f.sub;
    const float* const dryL = f.dryL;
    const float* const dryR = f.dryR;
    const uint32_t* const finite = f.finite;
    float* const toL = outL;
    float* const toR = outR;
    ToneRun<V> tone(filter);
    OutputRun<V> output(g);
    for (int32_t n = from; n < to; n += V::kWidth) {
      typename V::F xL, xR, yL, yR;
      wetMix<V>(output.gains, V::load(mid + n), V::load(side + n), V::load(shim + n), V::load(sub + n), xL, xR);
      tone.frames(xL, xR, yL, yR);
      output.frames(withoutTiny<V>(yL), withoutTiny<V>(yR), V::load(dryL + n), V::load(dryR + n), V::load(dryScale + n),
                    V::load(finite + n), toL + n, toR + n);
    }
    tone.storeTo(filter);
    beyondL = beyondL || V::any(output.beyondL);
    beyondR = beyondR || V::any(output.beyondR);
  });
  return (f.outL != nullptr && beyondL) || (f.outR != nullptr && beyondR);
}

template <class L>
bool idleFrames(const IdleFrames& frames, const MixGains& g, float env, float& duckGain) {
  const IdleFrames f = frames;  // a copy: the stores through its pointers cannot reach it
  float scratch[kKernelChunk];
  float* const outL = f.outL != nullptr ? f.outL : scratch;
  float* const outR = f.outR != nullptr ? f.outR : scratch;
  bool beyondL = false, beyondR = false;
  const float target = 1.0f + g.duckDepth * env;
  if (duckGain + (target - duckGain) * g.duckCoeff == duckGain) {
    // The duck gain stands: the input stage and the dry path in one pass.
    const float scale = g.dryGain * duckGain;
    simd::splitByWidth<L>(f.count, [&](auto lanes, int32_t from, int32_t to) {
      using V = decltype(lanes);
      const float* const inL = f.inL;
      const float* const inR = f.inR;
      float* const history = f.history;
      float* const toL = outL;
      float* const toR = outR;
      const typename V::U limit = V::bits(V::splat(f.historyLimit));
      const typename V::F zero = V::splat(0.0f), dryScale = V::splat(scale);
      OutputRun<V> output(g);
      for (int32_t n = from; n < to; n += V::kWidth) {
        const typename V::F l = V::load(inL + n), r = V::load(inR + n);
        const InputLanes<V> in = inputLanes<V>(l, r, limit);
        V::storeBits(history + n, in.history);
        output.frames(zero, zero, l, r, dryScale, in.finite, toL + n, toR + n);
      }
      beyondL = beyondL || V::any(output.beyondL);
      beyondR = beyondR || V::any(output.beyondR);
    });
  } else {
    // While it moves: the input stage, the gain frame by frame, then the dry path.
    uint32_t finite[kKernelChunk];
    float dryScale[kKernelChunk];
    inputFrames<L>(f.inL, f.inR, f.historyLimit, f.count, f.history, finite);
    duckScales<L>([&](int32_t) { return target; }, 0, g, f.count, duckGain, dryScale);
    simd::splitByWidth<L>(f.count, [&](auto lanes, int32_t from, int32_t to) {
      using V = decltype(lanes);
      const float* const inL = f.inL;
      const float* const inR = f.inR;
      float* const toL = outL;
      float* const toR = outR;
      const typename V::F zero = V::splat(0.0f);
      OutputRun<V> output(g);
      for (int32_t n = from; n < to; n += V::kWidth) {
        output.frames(zero, zero, V::load(inL + n), V::load(inR + n), V::load(dryScale + n), V::load(finite + n),
                      toL + n, toR + n);
      }
      beyondL = beyondL || V::any(output.beyondL);
      beyondR = beyondR || V::any(output.beyondR);
    });
  }
  return (f.outL != nullptr && beyondL) || (f.outR != nullptr && beyondR);
}

template <class L>
constexpr ChainKernels chainKernels() {
  return {wetPath<L>, idleFrames<L>, clipOutput};
}

}  // namespace
}  // namespace kelvane
