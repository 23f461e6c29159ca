#include "effect/kelvane.h"

#include <cmath>
#include <cstring>

#include "effect/core/one_pole.h"
#include "effect/filter/tone_kernels.h"
#include "effect/frame_kernels.h"
#include "effect/mix/mix_kernels.h"
#include "effect/simd/lanes.h"
#include "effect/simd/processor.h"

namespace kelvane {
namespace {

constexpr float kFreezeThreshold = 0.5f;
constexpr float kCutoffTolerance = 0.5f;  // Hz; smaller moves keep the coefficients
constexpr float kDuckSeconds = 0.015f;
constexpr float kPercent = 0.01f;
constexpr float kFullScaleGain = 1.5f;  // gain of level, dry, shimmer and sub at 100 %
constexpr int32_t kChunkFrames = kKernelChunk;

// x * sqrt(x) * 1.5 of a percentage: 100 % gives 1.5.
float curvedGain(float percent) {
  const float x = percent * kPercent;
  return x * sqrtf(x) * kFullScaleGain;
}

MixGains mixGains(const BlockControls& c) {
  return {c.levelGain, c.widthGain, c.shimmerGain, c.subGain, c.dryGain, c.outGain, c.duckDepth, c.duckCoeff};
}

// The wet mix of silence: what the tone filter gets while the voices give +0.
simd::Scalar::Pair silentWet(const MixGains& gains) {
  using Lanes = simd::Scalar;
  Lanes::F xL, xR;
  const Lanes::F zero = Lanes::splat(0.0f);
  wetMix<Lanes>(MixLanes<Lanes>(gains), zero, zero, zero, zero, xL, xR);
  return {xL.v, xR.v};
}

}  // namespace

// Where a block's frames come from and go to: a missing input array or
// channel is silence, a missing output is not written, and a right output that
// is the left one gets only the left values.
struct Kelvane::Channels {
  explicit Channels(const mpc::BlockContext& context) {
    const bool haveInputs = context.inputs != nullptr && context.numInputs >= 1;
    inL = haveInputs ? context.inputs[0] : nullptr;
    inR = haveInputs ? context.inputs[context.numInputs >= 2 ? 1 : 0] : nullptr;
    const bool haveOutputs = context.outputs != nullptr && context.numOutputs >= 1;
    outL = haveOutputs ? context.outputs[0] : nullptr;
    outR = haveOutputs ? context.outputs[context.numOutputs >= 2 ? 1 : 0] : nullptr;
    if (outR == outL) outR = nullptr;
  }
  const float* inL;
  const float* inR;
  float* outL;
  float* outR;
};

// One chunk of frames as it passes the stages; every stage runs over the whole
// chunk, which keeps the pitch voices in tight loops of their own.
// (The arrays come first and stay 16-byte aligned: vector stores and loads of
// the same frames then line up.)
struct alignas(16) Kelvane::Chunk {
  uint32_t finite[kChunkFrames];  // all ones where both input channels are finite
  float mid[kChunkFrames], side[kChunkFrames], env[kChunkFrames];
  float shim[kChunkFrames], sub[kChunkFrames];
  const FrameKernels* kernels;  // the set for this block
  const float* dryL;  // the inputs: a frame's output is written after the last read of its input
  const float* dryR;
  int32_t count;
  int32_t envSteadyFrom;  // env holds one value from this frame on
  // Idle voices are not read: their frames (zeros, a standing envelope) are
  // written out only where something reads them.
  bool loopFramesWritten;
  float idleEnv;
};

Kelvane::Kelvane() {
  name = "Kelvane";
  vendor = "QUORVEX";
  uniqueId = ('K' << 24) | ('v' << 16) | ('l' << 8) | 'n';
  version = 1000;
  isInstrument = false;
  numInputs = 2;
  numOutputs = 2;
  receivesMidi = false;
  sendsMidi = false;
  initialDelay = 0;
  tailSize = 4096;
  declareParameters();
  declarePrograms();
}

void Kelvane::prepare(double rate, int32_t) {
  sampleRate = static_cast<float>(rate);
  shimmerVoice.pitchRatio = kShimmerRatio;
  subVoice.pitchRatio = kSubRatio;
  reset();
}

void Kelvane::reset() {
  freezeEngine.reset();
  shimmerVoice.reset();
  subVoice.reset();
  shimmerVoice.pitchRatio = kShimmerRatio;
  subVoice.pitchRatio = kSubRatio;
  lastCutoff = -1.0f;
  duckGain = 1.0f;
  silentRun = kDelayLineLength;
  toneFilter.clear();
}

float Kelvane::blockValue(int32_t index) {
  // toPlain only when the normalized value changed: it may take a power function.
  return plainMemo[index](normalizedValue(index), [&](float normalized) {
    return params[static_cast<std::size_t>(index)].toPlain(normalized);
  });
}

BlockControls Kelvane::readControls() {
  BlockControls c;
  c.freezeOn = blockValue(kFreeze) > kFreezeThreshold;
  c.releaseMs = blockValue(kRelease);
  c.fadeInMs = blockValue(kFadeIn);
  c.levelGain = blockValue(kLevel) * kPercent * kFullScaleGain;
  c.dryGain = curvedGain(blockValue(kDry));
  c.duckDepth = blockValue(kDuck) * -kPercent;
  c.shimmerGain = curvedGain(blockValue(kShimmer));
  c.subGain = curvedGain(blockValue(kSub));
  c.widthGain = blockValue(kWidth) * kPercent;
  c.outGain = outGainMemo(blockValue(kOut), [](float db) { return powf(10.0f, db / 20.0f); });
  c.cutoffHz = blockValue(kFilter);
  c.duckCoeff = duckCoeffMemo(sampleRate, [](float rate) { return onePoleCoefficient(rate, kDuckSeconds); });
  return c;
}

void Kelvane::updateToneFilter(float cutoffHz) {
  // Written as "not below" so that a NaN difference recomputes too.
  if (!(fabsf(cutoffHz - lastCutoff) < kCutoffTolerance)) {
    lastCutoff = cutoffHz;
    toneFilter.setLowPass(cutoffHz, sampleRate);
  }
}

void Kelvane::process(const mpc::BlockContext& context) {
  const BlockControls controls = readControls();
  // A freeze that starts here captures the history as it stood after the last block.
  freezeEngine.updateFreeze(controls.freezeOn, sampleRate, controls.releaseMs, controls.fadeInMs);
  updateToneFilter(controls.cutoffHz);
  const Channels io(context);
  const simd::Scalar::Pair silence = silentWet(mixGains(controls));
  const FrameKernels& kernels = frameKernelsFor(flushingToZero());

  for (int32_t start = 0; start < context.numFrames; start += kChunkFrames) {
    Chunk chunk;
    chunk.kernels = &kernels;
    chunk.count = context.numFrames - start < kChunkFrames ? context.numFrames - start : kChunkFrames;
    chunk.dryL = io.inL != nullptr ? io.inL + start : kSilence;
    chunk.dryR = io.inR != nullptr ? io.inR + start : kSilence;
    // Both pitch voices see only zeros while their lines hold only zeros.
    const bool silentLines = silentRun >= kDelayLineLength;
    const bool voicesIdle = !isAudible(freezeEngine.loopVoices[0]) && !isAudible(freezeEngine.loopVoices[1]);
    // Loop, pitch voices and a resting filter all give +0: the dry path alone.
    if (voicesIdle && silentLines && restsAt(toneFilter, silence)) {
      runIdleChunk(io, start, controls, chunk);
      continue;
    }
    freezeEngine.takeInput(kernels.history, chunk.dryL, chunk.dryR, chunk.count, chunk.finite);
    const bool silent = runLoopVoices(chunk) && silentLines;
    runPitchVoices(chunk, silent);
    runWetPath(io, start, controls, chunk);
  }
}

// Returns whether every mid value of the chunk is +0 (idle voices give +0).
bool Kelvane::runLoopVoices(Chunk& chunk) {
  LoopVoice& voice0 = freezeEngine.loopVoices[0];
  LoopVoice& voice1 = freezeEngine.loopVoices[1];
  const int32_t count = chunk.count;
  const bool voicesIdle = !isAudible(voice0) && !isAudible(voice1);
  chunk.idleEnv = idleEnvelope(voice0, voice1);
  chunk.loopFramesWritten = !voicesIdle;
  if (voicesIdle) {
    silentRun = silentRun + count < kDelayLineLength ? silentRun + count : kDelayLineLength;
    return true;
  }
  chunk.envSteadyFrom = playLoopVoices(chunk.kernels->loop, voice0, voice1, count, chunk.mid, chunk.side, chunk.env);
  // The run of +0 at the end of the chunk, from the back: usually the last frame ends it.
  int32_t zeros = 0;
  while (zeros < count && isPositiveZero(chunk.mid[count - 1 - zeros])) ++zeros;
  const bool silentChunk = zeros == count;
  const int32_t run = silentChunk ? silentRun + count : zeros;
  silentRun = run < kDelayLineLength ? run : kDelayLineLength;
  return silentChunk;
}

void Kelvane::writeIdleLoopFrames(Chunk& chunk) {
  if (chunk.loopFramesWritten) return;
  for (int32_t n = 0; n < chunk.count; ++n) {
    chunk.mid[n] = 0.0f;
    chunk.side[n] = 0.0f;
    chunk.env[n] = chunk.idleEnv;
  }
  chunk.envSteadyFrom = 0;
  chunk.loopFramesWritten = true;
}

// On silent lines the voices do not read their input.
void Kelvane::runPitchVoices(Chunk& chunk, bool silent) {
  if (!silent) writeIdleLoopFrames(chunk);
  shimmerVoice.processBlock(chunk.mid, chunk.shim, chunk.count, silent, chunk.kernels->pitch);
  subVoice.processBlock(chunk.mid, chunk.sub, chunk.count, silent, chunk.kernels->pitch);
}

// The idle loop voices give +0 and are not read; the pitch voices step on
// their silent lines, their zeros not written; the inputs go into the
// history and, ducked, out.
void Kelvane::runIdleChunk(const Channels& io, int32_t start, const BlockControls& c, Chunk& chunk) {
  const int32_t count = chunk.count;
  silentRun = silentRun + count < kDelayLineLength ? silentRun + count : kDelayLineLength;
  shimmerVoice.processBlock(kSilence, nullptr, count, true, chunk.kernels->pitch);
  subVoice.processBlock(kSilence, nullptr, count, true, chunk.kernels->pitch);
  const float env = idleEnvelope(freezeEngine.loopVoices[0], freezeEngine.loopVoices[1]);
  const MixGains gains = mixGains(c);
  FreezeEngine& engine = freezeEngine;
  bool clipped = false;
  // In at most two runs, split where the history ring wraps.
  for (int32_t done = 0; done < count;) {
    const int32_t run = kHistoryLength - engine.writeIndex < count - done ? kHistoryLength - engine.writeIndex
                                                                            : count - done;
    const IdleFrames frames{chunk.dryL + done,
                            chunk.dryR + done,
                            kHistoryLimit,
                            engine.history + engine.writeIndex,
                            io.outL != nullptr ? io.outL + start + done : nullptr,
                            io.outR != nullptr ? io.outR + start + done : nullptr,
                            run};
    clipped = chunk.kernels->chain.idleFrames(frames, gains, env, duckGain) || clipped;
    engine.writeIndex = (engine.writeIndex + run) & kHistoryMask;
    done += run;
  }
  if (!clipped) return;
  if (io.outL != nullptr) chunk.kernels->chain.clip(io.outL + start, count);
  if (io.outR != nullptr) chunk.kernels->chain.clip(io.outR + start, count);
}

void Kelvane::runWetPath(const Channels& io, int32_t start, const BlockControls& c, Chunk& chunk) {
  writeIdleLoopFrames(chunk);
  float* outL = io.outL != nullptr ? io.outL + start : nullptr;
  float* outR = io.outR != nullptr ? io.outR + start : nullptr;
  const WetFrames frames{chunk.mid,  chunk.side, chunk.shim,   chunk.sub, chunk.env, chunk.envSteadyFrom,
                         chunk.dryL, chunk.dryR, chunk.finite, outL,      outR,      chunk.count};
  const bool clipped = chunk.kernels->chain.wetPath(frames, mixGains(c), toneFilter, duckGain);
  if (!clipped) return;
  if (outL != nullptr) chunk.kernels->chain.clip(outL, chunk.count);
  if (outR != nullptr) chunk.kernels->chain.clip(outR, chunk.count);
}

}  // namespace kelvane

mpc::Plugin* mpc::createPluginInstance() { return new kelvane::Kelvane(); }
