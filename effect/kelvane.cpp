#include "effect/kelvane.h"

#include <cmath>

namespace kelvane {
namespace {

constexpr float kFreezeThreshold = 0.5f;
constexpr float kCutoffTolerance = 0.5f;  // Hz; smaller moves keep the coefficients
constexpr float kDuckSeconds = 0.015f;
constexpr float kPercent = 0.01f;
constexpr float kFullScaleGain = 1.5f;  // gain of level, dry, shimmer and sub at 100 %
// A loop voice is read while its gain is above this or it is held.
constexpr float kAudibleGain = 0.0001f;
constexpr float kDenormalFloor = 1e-20f;
constexpr float kClipKnee = 0.9f;
constexpr float kClipHeadroom = 0.1f;
constexpr float kClipDrive = 10.0f;
constexpr int32_t kChunkFrames = 64;

// x * sqrt(x) * 1.5 of a percentage: 100 % gives 1.5.
float curvedGain(float percent) {
  const float x = percent * kPercent;
  return x * sqrtf(x) * kFullScaleGain;
}

bool isAudible(float envGain, float envTarget) { return envGain > kAudibleGain || envTarget > 0.0f; }
bool isAudible(const LoopVoice& voice) { return isAudible(voice.envGain, voice.envTarget); }

// fmaxf and fminf, inline: NaN gives the other operand. Envelope gains are never
// -0, so which zero a tie of zeros returns does not matter.
float maxNum(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : (a > b ? a : b)); }
float minNum(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : (a < b ? a : b)); }

// The ducking envelope: the louder voice's gain, at most 1.
float duckEnvelope(float gain0, float gain1) { return minNum(maxNum(gain0, gain1), 1.0f); }

// What a missing input channel reads.
const float kSilence[kChunkFrames] = {};

// The wet mix of one frame before the tone filter, left and right side by side
// (mid - w side is mid + (-w) side exactly).
StereoPair wetFrame(const BlockControls& c, float mid, float side, float shim, float sub) {
  const StereoPair signedWidth = {c.widthGain, -c.widthGain};
  const float subPart = c.subGain * sub;
  const float shimmerPart = c.shimmerGain * shim;
  const StereoPair inner = bothLanes(mid) + signedWidth * side;
  return c.levelGain * (subPart + (shimmerPart + inner));
}

// The output stage over a chunk: values up to 0.9 in magnitude pass the
// clipper unchanged, which bit tests find for all frames at once (NaN fails
// them); the rest take softClip. A non-finite input frame gives 0 (finite is
// null when every input frame of the chunk is finite).
void writeOutput(float* out, const float* v, const bool* finite, int32_t count) {
  const uint32_t kneeBits = bitsOf(kClipKnee);
  bool clipped = false;
  if (finite == nullptr) {
    for (int32_t n = 0; n < count; ++n) {
      const uint32_t bits = bitsOf(v[n]);
      clipped = clipped | ((bits & kMagnitudeBits) > kneeBits);  // without branches, so that the loop vectorizes
      out[n] = floatOf(bits);
    }
  } else {
    for (int32_t n = 0; n < count; ++n) {
      const uint32_t bits = bitsOf(v[n]);
      const bool passes = (bits & kMagnitudeBits) <= kneeBits;
      clipped = clipped | (finite[n] & !passes);
      out[n] = floatOf(finite[n] ? bits : 0u);
    }
  }
  if (!clipped) return;
  for (int32_t n = 0; n < count; ++n) {
    if (finite == nullptr || finite[n]) out[n] = softClip(v[n]);
  }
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
  float preClipL[kChunkFrames], preClipR[kChunkFrames];
  bool finite[kChunkFrames];  // both input channels finite
  bool allFinite;  // in every frame of the chunk
  // The chunk's input frames, read where the host left them (all of a
  // chunk's inputs are read before any of its outputs are written).
  const float* dryL;
  const float* dryR;
  float mono[kChunkFrames];
  float mid[kChunkFrames], side[kChunkFrames], env[kChunkFrames];
  float shim[kChunkFrames], sub[kChunkFrames];
  int32_t count;
  // Idle voices are not read: their frames (zeros, a standing envelope) are
  // written out only where something reads them.
  bool voicesIdle;
  bool loopFramesWritten;
  float idleEnv;
};

float softClip(float v) {
  if (std::isnan(v)) return 0.0f;
  const float magnitude = fabsf(v);
  if (magnitude <= kClipKnee) return v;
  return copysignf(kClipKnee + kClipHeadroom * tanhf((magnitude - kClipKnee) * kClipDrive), v);
}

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
  toneState.clear();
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
  c.duckCoeff = duckCoeffMemo(sampleRate, [](float rate) { return 1.0f - expf(-1.0f / (rate * kDuckSeconds)); });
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
  const StereoPair silentWet = wetFrame(controls, 0.0f, 0.0f, 0.0f, 0.0f);

  for (int32_t start = 0; start < context.numFrames; start += kChunkFrames) {
    Chunk chunk;
    chunk.count = context.numFrames - start < kChunkFrames ? context.numFrames - start : kChunkFrames;
    takeInput(io, start, chunk);
    // Both pitch voices see only zeros while their lines hold only zeros.
    const bool silentLines = silentRun >= kDelayLineLength;
    const bool silent = runLoopVoices(chunk) && silentLines;
    runPitchVoices(chunk, silent);
    if (chunk.voicesIdle && silent && toneState.restsAt(silentWet, StereoCoefficients(toneFilter))) {
      runDryPath(controls, chunk);
    } else {
      runWetPath(controls, chunk);
    }
    writeOutputs(io, start, chunk);
  }
}

void Kelvane::takeInput(const Channels& io, int32_t start, Chunk& chunk) {
  const int32_t count = chunk.count;
  chunk.dryL = io.inL != nullptr ? io.inL + start : kSilence;
  chunk.dryR = io.inR != nullptr ? io.inR + start : kSilence;
  for (int32_t n = 0; n < count; ++n) {
    // A non-finite input must not reach the history: a later capture would
    // turn the loop and then the filter state into NaN for good.
    // (Bit tests combined without branches, so that the loop vectorizes.)
    const bool finiteL = isFiniteBits(chunk.dryL[n]);
    const bool finiteR = isFiniteBits(chunk.dryR[n]);
    const bool finiteInput = finiteL & finiteR;
    const float m = (chunk.dryL[n] + chunk.dryR[n]) * 0.5f;
    const bool finiteMono = isFiniteBits(m);
    chunk.mono[n] = floatOf((finiteInput & finiteMono) ? bitsOf(m) : 0u);
    chunk.finite[n] = finiteInput;
  }
  // A loop of its own: in the one above it keeps the compiler from vectorizing.
  bool allFinite = true;
  for (int32_t n = 0; n < count; ++n) allFinite = allFinite & chunk.finite[n];
  chunk.allFinite = allFinite;
  freezeEngine.writeBlock(chunk.mono, count);
}

// Returns whether every mid value of the chunk is +0 (idle voices give +0).
bool Kelvane::runLoopVoices(Chunk& chunk) {
  LoopVoice& voice0 = freezeEngine.loopVoices[0];
  LoopVoice& voice1 = freezeEngine.loopVoices[1];
  const int32_t count = chunk.count;
  chunk.voicesIdle = !isAudible(voice0) && !isAudible(voice1);
  chunk.idleEnv = duckEnvelope(voice0.envGain, voice1.envGain);
  chunk.loopFramesWritten = !chunk.voicesIdle;
  if (chunk.voicesIdle) {
    silentRun = silentRun + count < kDelayLineLength ? silentRun + count : kDelayLineLength;
    return true;
  }
  LoopCursor cursor0(voice0);
  LoopCursor cursor1(voice1);
  for (int32_t n = 0; n < count; ++n) {
    const HeadSamples heads0 = cursor0.read();
    const HeadSamples heads1 = cursor1.read();
    const float a = heads0.a + heads1.a;
    const float b = heads0.b + heads1.b;
    chunk.mid[n] = (a + b) * 0.5f;
    chunk.side[n] = (a - b) * 0.5f;
    chunk.env[n] = duckEnvelope(cursor0.envGain, cursor1.envGain);
    // Once both are silent again, the rest of the chunk is not read.
    if (!isAudible(cursor0.envGain, cursor0.envTarget) && !isAudible(cursor1.envGain, cursor1.envTarget)) {
      for (int32_t rest = n + 1; rest < count; ++rest) {
        chunk.mid[rest] = 0.0f;
        chunk.side[rest] = 0.0f;
        chunk.env[rest] = chunk.env[n];
      }
      n = count;
    }
  }
  cursor0.storeTo(voice0);
  cursor1.storeTo(voice1);
  bool silentChunk = true;
  for (int32_t n = 0; n < count; ++n) {
    const bool zero = isPositiveZero(chunk.mid[n]);
    silentChunk = silentChunk && zero;
    silentRun = zero ? (silentRun < kDelayLineLength ? silentRun + 1 : kDelayLineLength) : 0;
  }
  return silentChunk;
}

void Kelvane::writeIdleLoopFrames(Chunk& chunk) {
  if (chunk.loopFramesWritten) return;
  for (int32_t n = 0; n < chunk.count; ++n) {
    chunk.mid[n] = 0.0f;
    chunk.side[n] = 0.0f;
    chunk.env[n] = chunk.idleEnv;
  }
  chunk.loopFramesWritten = true;
}

// On silent lines the voices do not read their input.
void Kelvane::runPitchVoices(Chunk& chunk, bool silent) {
  if (!silent) writeIdleLoopFrames(chunk);
  shimmerVoice.processBlock(chunk.mid, chunk.shim, chunk.count, silent);
  subVoice.processBlock(chunk.mid, chunk.sub, chunk.count, silent);
}

// Loop, pitch voices and filter all give +0, so yL = yR = 0: the dry path
// alone, with the same operations. The duck target is the same for every frame
// here, so once the gain stops moving it stays.
void Kelvane::runDryPath(const BlockControls& c, Chunk& chunk) {
  // Values in locals and arrays through restrict pointers: the compiler cannot
  // tell on its own that the chunk's arrays and the outputs do not overlap.
  const int32_t count = chunk.count;
  const float duckTarget = 1.0f + c.duckDepth * chunk.idleEnv;
  const float duckCoeff = c.duckCoeff, outGain = c.outGain, dryGain = c.dryGain;
  const float* __restrict dryL = chunk.dryL;
  const float* __restrict dryR = chunk.dryR;
  float* __restrict preClipL = chunk.preClipL;
  float* __restrict preClipR = chunk.preClipR;
  float duck = duckGain;
  int32_t n = 0;
  for (; n < count; ++n) {
    const float next = duck + (duckTarget - duck) * duckCoeff;
    if (next == duck) break;
    duck = next;
    preClipL[n] = outGain * (0.0f + dryL[n] * (dryGain * duck));
    preClipR[n] = outGain * (0.0f + dryR[n] * (dryGain * duck));
  }
  const float dryScale = dryGain * duck;
  for (; n < count; ++n) {
    preClipL[n] = outGain * (0.0f + dryL[n] * dryScale);
    preClipR[n] = outGain * (0.0f + dryR[n] * dryScale);
  }
  duckGain = duck;
}

void Kelvane::runWetPath(const BlockControls& c, Chunk& chunk) {
  writeIdleLoopFrames(chunk);
  const int32_t count = chunk.count;
  const BlockControls controls = c;  // locals, as in runDryPath
  const StereoCoefficients coefficients(toneFilter);
  float* __restrict preClipL = chunk.preClipL;
  float* __restrict preClipR = chunk.preClipR;
  float duck = duckGain;
  StereoToneFilter filter = toneState;
  for (int32_t n = 0; n < count; ++n) {
    const float duckTarget = 1.0f + controls.duckDepth * chunk.env[n];
    duck = duck + (duckTarget - duck) * controls.duckCoeff;
    const StereoPair y = filter.process(
        wetFrame(controls, chunk.mid[n], chunk.side[n], chunk.shim[n], chunk.sub[n]), coefficients);
    float yL = y[0];
    float yR = y[1];
    if (fabsf(yL) < kDenormalFloor) yL = 0.0f;
    if (fabsf(yR) < kDenormalFloor) yR = 0.0f;
    preClipL[n] = controls.outGain * (yL + chunk.dryL[n] * (controls.dryGain * duck));
    preClipR[n] = controls.outGain * (yR + chunk.dryR[n] * (controls.dryGain * duck));
  }
  duckGain = duck;
  toneState = filter;
}

void Kelvane::writeOutputs(const Channels& io, int32_t start, const Chunk& chunk) {
  const bool* finite = chunk.allFinite ? nullptr : chunk.finite;
  if (io.outL != nullptr) writeOutput(io.outL + start, chunk.preClipL, finite, chunk.count);
  if (io.outR != nullptr) writeOutput(io.outR + start, chunk.preClipR, finite, chunk.count);
}

}  // namespace kelvane

mpc::Plugin* mpc::createPluginInstance() { return new kelvane::Kelvane(); }
