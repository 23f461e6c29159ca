#include "effect/kelvane.h"

#include <cmath>
#include <cstring>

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

typedef float StereoPair __attribute__((vector_size(8)));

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

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The output stage over a chunk: values up to 0.9 in magnitude pass the
// clipper unchanged, which bit tests find for all frames at once (NaN fails
// them); the rest take softClip. A non-finite input frame gives 0.
void writeOutput(float* out, const float* v, const bool* finite, int32_t count) {
  uint32_t kneeBits;
  std::memcpy(&kneeBits, &kClipKnee, sizeof kneeBits);
  bool clipped = false;
  for (int32_t n = 0; n < count; ++n) {
    uint32_t bits;
    std::memcpy(&bits, &v[n], sizeof bits);
    const bool passes = (bits & 0x7fffffffu) <= kneeBits;
    clipped = clipped | (finite[n] & !passes);
    bits = finite[n] ? bits : 0u;
    std::memcpy(&out[n], &bits, sizeof bits);
  }
  if (!clipped) return;
  for (int32_t n = 0; n < count; ++n) {
    if (finite[n]) out[n] = softClip(v[n]);
  }
}

bool isFiniteBits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7f800000u) != 0x7f800000u;
}

bool isPositiveZero(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits == 0;
}

}  // namespace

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
  filterL.clear();
  filterR.clear();
}

float Kelvane::blockValue(int32_t index) {
  // toPlain only when the normalized value changed (bit for bit): it may take a
  // power function, and the mapping never changes.
  const float normalized = normalizedValue(index);
  PlainCache& cache = plainCache[index];
  if (!cache.known || !sameBits(normalized, cache.normalized)) {
    cache.normalized = normalized;
    cache.plain = params[static_cast<std::size_t>(index)].toPlain(normalized);
    cache.known = true;
  }
  return cache.plain;
}

void Kelvane::process(const mpc::BlockContext& context) {
  // A freeze that starts here captures the history as it stood after the last block.
  freezeEngine.updateFreeze(blockValue(kFreeze) > kFreezeThreshold, sampleRate, blockValue(kRelease),
                            blockValue(kFadeIn));

  const float levelGain = blockValue(kLevel) * kPercent * kFullScaleGain;
  const float dryGain = curvedGain(blockValue(kDry));
  const float duckDepth = blockValue(kDuck) * -kPercent;
  const float shimmerGain = curvedGain(blockValue(kShimmer));
  const float subGain = curvedGain(blockValue(kSub));
  const float widthGain = blockValue(kWidth) * kPercent;
  const float outDb = blockValue(kOut);
  // powf and expf only when their argument changed (compared bit for bit).
  if (!sameBits(outDb, outGainDb) || !outGainKnown) {
    outGainDb = outDb;
    outGainValue = powf(10.0f, outDb / 20.0f);
    outGainKnown = true;
  }
  const float outGain = outGainValue;
  const float cutoff = blockValue(kFilter);

  // Written as "not below" so that a NaN difference recomputes too.
  if (!(fabsf(cutoff - lastCutoff) < kCutoffTolerance)) {
    lastCutoff = cutoff;
    toneFilter.setLowPass(cutoff, sampleRate);
  }
  if (!sameBits(sampleRate, duckCoeffRate) || !duckCoeffKnown) {
    duckCoeffRate = sampleRate;
    duckCoeffValue = 1.0f - expf(-1.0f / (sampleRate * kDuckSeconds));
    duckCoeffKnown = true;
  }
  const float duckCoeff = duckCoeffValue;

  // A missing input array or channel is silence; a missing output is not written.
  const bool haveInputs = context.inputs != nullptr && context.numInputs >= 1;
  const float* inL = haveInputs ? context.inputs[0] : nullptr;
  const float* inR = haveInputs ? context.inputs[context.numInputs >= 2 ? 1 : 0] : nullptr;
  const bool haveOutputs = context.outputs != nullptr && context.numOutputs >= 1;
  float* outL = haveOutputs ? context.outputs[0] : nullptr;
  float* outR = haveOutputs ? context.outputs[context.numOutputs >= 2 ? 1 : 0] : nullptr;
  if (outR == outL) outR = nullptr;

  // The wet signal of a frame in which the loop and pitch voices give +0.
  const float silentWetL = levelGain * (subGain * 0.0f + (shimmerGain * 0.0f + (0.0f + widthGain * 0.0f)));
  const float silentWetR = levelGain * (subGain * 0.0f + (shimmerGain * 0.0f + (0.0f - widthGain * 0.0f)));
  // Whether the tone filter, at +0, stays there with that input and gives +0.
  auto filterAtRest = [&] {
    ToneFilterState probeL = filterL;
    ToneFilterState probeR = filterR;
    return isPositiveZero(filterL.z1) && isPositiveZero(filterL.z2) && isPositiveZero(filterR.z1) &&
           isPositiveZero(filterR.z2) && isPositiveZero(probeL.process(silentWetL, toneFilter)) &&
           isPositiveZero(probeR.process(silentWetR, toneFilter)) && isPositiveZero(probeL.z1) &&
           isPositiveZero(probeL.z2) && isPositiveZero(probeR.z1) && isPositiveZero(probeR.z2);
  };

  LoopVoice& voice0 = freezeEngine.loopVoices[0];
  LoopVoice& voice1 = freezeEngine.loopVoices[1];
  // The frames go in chunks, each stage over the whole chunk: the pitch voices
  // then run in tight loops of their own. Every stage keeps its per-frame order.
  for (int32_t chunkStart = 0; chunkStart < context.numFrames; chunkStart += kChunkFrames) {
    const int32_t count =
        context.numFrames - chunkStart < kChunkFrames ? context.numFrames - chunkStart : kChunkFrames;
    float dryL[kChunkFrames], dryR[kChunkFrames], mid[kChunkFrames], side[kChunkFrames];
    float shim[kChunkFrames], sub[kChunkFrames], env[kChunkFrames];
    float mono[kChunkFrames], preClipL[kChunkFrames], preClipR[kChunkFrames];
    bool finite[kChunkFrames];
    for (int32_t n = 0; n < count; ++n) dryL[n] = inL != nullptr ? inL[chunkStart + n] : 0.0f;
    for (int32_t n = 0; n < count; ++n) dryR[n] = inR != nullptr ? inR[chunkStart + n] : 0.0f;
    for (int32_t n = 0; n < count; ++n) {
      // A non-finite input must not reach the history: a later capture would
      // turn the loop and then the filter state into NaN for good. (isfinite
      // as bit tests, so that the loop vectorizes.)
      const bool finiteInput = isFiniteBits(dryL[n]) & isFiniteBits(dryR[n]);
      const float m = (dryL[n] + dryR[n]) * 0.5f;
      uint32_t bits;
      std::memcpy(&bits, &m, sizeof bits);
      bits = finiteInput & isFiniteBits(m) ? bits : 0u;
      std::memcpy(&mono[n], &bits, sizeof bits);
      finite[n] = finiteInput;
    }
    freezeEngine.writeBlock(mono, count);

    const bool silentLines = silentRun >= kDelayLineLength;
    bool silentChunk = true;
    // Voices that are not read keep their gains and positions: a whole chunk
    // of zeros then, written out only where something reads it.
    const bool voicesIdle = !isAudible(voice0) && !isAudible(voice1);
    const float idleEnv = minNum(maxNum(voice0.envGain, voice1.envGain), 1.0f);
    bool loopFramesWritten = !voicesIdle;
    auto writeIdleLoopFrames = [&] {
      if (loopFramesWritten) return;
      for (int32_t n = 0; n < count; ++n) {
        mid[n] = 0.0f;
        side[n] = 0.0f;
        env[n] = idleEnv;
      }
      loopFramesWritten = true;
    };
    if (voicesIdle) {
      silentRun = silentRun + count < kDelayLineLength ? silentRun + count : kDelayLineLength;
    } else {
      LoopCursor cursor0(voice0);
      LoopCursor cursor1(voice1);
      for (int32_t n = 0; n < count; ++n) {
        const HeadSamples heads0 = cursor0.read();
        const HeadSamples heads1 = cursor1.read();
        const float a = heads0.a + heads1.a;
        const float b = heads0.b + heads1.b;
        mid[n] = (a + b) * 0.5f;
        side[n] = (a - b) * 0.5f;
        env[n] = minNum(maxNum(cursor0.envGain, cursor1.envGain), 1.0f);
        // Once both are silent again, the rest of the chunk is not read.
        if (!isAudible(cursor0.envGain, cursor0.envTarget) && !isAudible(cursor1.envGain, cursor1.envTarget)) {
          for (int32_t rest = n + 1; rest < count; ++rest) {
            mid[rest] = 0.0f;
            side[rest] = 0.0f;
            env[rest] = env[n];
          }
          n = count;
        }
      }
      cursor0.storeTo(voice0);
      cursor1.storeTo(voice1);
      for (int32_t n = 0; n < count; ++n) {
        const bool zero = isPositiveZero(mid[n]);
        silentChunk = silentChunk && zero;
        silentRun = zero ? (silentRun < kDelayLineLength ? silentRun + 1 : kDelayLineLength) : 0;
      }
    }

    // Both voices see only zeros while their lines hold only zeros; then they
    // do not read their input.
    const bool silent = silentLines && silentChunk;
    if (!silent) writeIdleLoopFrames();
    shimmerVoice.processBlock(mid, shim, count, silent);
    subVoice.processBlock(mid, sub, count, silent);

    // The gain and filter states stay in locals through the frames (the
    // compiler cannot tell that the outputs do not alias them).
    float duck = duckGain;
    if (voicesIdle && silent && filterAtRest()) {
      // Loop, pitch voices and filter all give +0, so yL = yR = 0: the dry
      // path alone, with the same operations. The duck target is the same
      // for every frame here, so once the gain stops moving it stays.
      int32_t n = 0;
      for (; n < count; ++n) {
        const float duckTarget = 1.0f + duckDepth * idleEnv;
        const float next = duck + (duckTarget - duck) * duckCoeff;
        if (next == duck) break;
        duck = next;
        const float vL = outGain * (0.0f + dryL[n] * (dryGain * duck));
        const float vR = outGain * (0.0f + dryR[n] * (dryGain * duck));
        preClipL[n] = vL;
        preClipR[n] = vR;
      }
      const float dryScale = dryGain * duck;
      for (; n < count; ++n) {
        preClipL[n] = outGain * (0.0f + dryL[n] * dryScale);
        preClipR[n] = outGain * (0.0f + dryR[n] * dryScale);
      }
      duckGain = duck;
      if (outL != nullptr) writeOutput(outL + chunkStart, preClipL, finite, count);
      if (outR != nullptr) writeOutput(outR + chunkStart, preClipR, finite, count);
      continue;
    }

    writeIdleLoopFrames();
    // Left and right side by side, lane by lane the same float32 operations
    // (mid - w side is mid + (-w) side exactly).
    const StereoPair coefficientB0 = {toneFilter.b0, toneFilter.b0};
    const StereoPair coefficientB1 = {toneFilter.b1, toneFilter.b1};
    const StereoPair coefficientB2 = {toneFilter.b2, toneFilter.b2};
    const StereoPair coefficientA1 = {toneFilter.a1, toneFilter.a1};
    const StereoPair coefficientA2 = {toneFilter.a2, toneFilter.a2};
    const StereoPair signedWidth = {widthGain, -widthGain};
    StereoPair z1 = {filterL.z1, filterR.z1};
    StereoPair z2 = {filterL.z2, filterR.z2};
    for (int32_t n = 0; n < count; ++n) {
      const float duckTarget = 1.0f + duckDepth * env[n];
      duck = duck + (duckTarget - duck) * duckCoeff;

      const float subPart = subGain * sub[n];
      const float shimmerPart = shimmerGain * shim[n];
      const StereoPair inner = StereoPair{mid[n], mid[n]} + signedWidth * side[n];
      const StereoPair x = levelGain * (subPart + (shimmerPart + inner));
      const StereoPair y = coefficientB0 * x + z1;
      z1 = coefficientB1 * x - coefficientA1 * y + z2;
      z2 = coefficientB2 * x - coefficientA2 * y;
      float yL = y[0];
      float yR = y[1];
      if (fabsf(yL) < kDenormalFloor) yL = 0.0f;
      if (fabsf(yR) < kDenormalFloor) yR = 0.0f;

      preClipL[n] = outGain * (yL + dryL[n] * (dryGain * duck));
      preClipR[n] = outGain * (yR + dryR[n] * (dryGain * duck));
    }
    duckGain = duck;
    if (outL != nullptr) writeOutput(outL + chunkStart, preClipL, finite, count);
    if (outR != nullptr) writeOutput(outR + chunkStart, preClipR, finite, count);
    filterL.z1 = z1[0];
    filterL.z2 = z2[0];
    filterR.z1 = z1[1];
    filterR.z2 = z2[1];
  }
}

}  // namespace kelvane

mpc::Plugin* mpc::createPluginInstance() { return new kelvane::Kelvane(); }
