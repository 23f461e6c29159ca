#include "effect/kelvane.h"

#include <cmath>
#include <cstring>

#include "effect/frame_kernels.h"
#include "effect/simd/processor.h"

namespace kelvane {
namespace {

constexpr float kFreezeThreshold = 0.5f;
constexpr float kCutoffTolerance = 0.5f;  // Hz; smaller moves keep the coefficients
constexpr float kDuckSeconds = 0.015f;
constexpr float kPercent = 0.01f;
constexpr float kFullScaleGain = 1.5f;  // gain of level, dry, shimmer and sub at 100 %
// A loop voice is read while its gain is above this or it is held.
constexpr float kAudibleGain = 0.0001f;
constexpr float kClipKnee = 0.9f;
constexpr float kClipHeadroom = 0.1f;
constexpr float kClipDrive = 10.0f;
constexpr int32_t kChunkFrames = kKernelChunk;

// x * sqrt(x) * 1.5 of a percentage: 100 % gives 1.5.
float curvedGain(float percent) {
  const float x = percent * kPercent;
  return x * sqrtf(x) * kFullScaleGain;
}

bool isAudible(float envGain, float envTarget) { return envGain > kAudibleGain || envTarget > 0.0f; }
bool isAudible(const LoopVoice& voice) { return isAudible(voice.envGain, voice.envTarget); }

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
// them; the kernels' passOutputs), and a non-finite input frame gives 0. Where
// a frame is beyond the knee, the clipper then takes the chunk's outputs as
// they stand: the pass left each finite frame's value as it was.
void clipOutput(float* out, int32_t count) {
  for (int32_t n = 0; n < count; ++n) out[n] = softClip(out[n]);
}

MixGains mixGains(const BlockControls& c) {
  return {c.levelGain, c.widthGain, c.shimmerGain, c.subGain, c.dryGain, c.outGain, c.duckDepth, c.duckCoeff};
}

// A missing input channel reads as silence.
const float kSilence[kChunkFrames] = {};

// One voice's envelope frame by frame, as readSample steps it: gains[n] after
// frame n. Returns the frames before its gain snaps to 0 for good (count if
// it does not), after which its heads neither sound nor move. Once a step
// leaves the gain where it was, every later step does too.
// standsFrom: the frame from which the gain holds one value.
int32_t envelopeFrames(const FrameKernels& kernels, float& envGain, float envTarget, float envCoeff, int32_t count,
                       float* gains, int32_t& standsFrom) {
  float g = envGain;
  standsFrom = count;
  for (int32_t n = 0; n < count; ++n) {
    const float next = g + (envTarget - g) * envCoeff;
    if (next < kSilentGain && envTarget == 0.0f) {
      kernels.fill(gains + n, 0.0f, count - n);
      envGain = 0.0f;
      standsFrom = n;
      return n;
    }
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

// One head over count frames: out[n] = gains[n] x its (seam-blended) sample,
// its position moving on and wrapping to start as readSample moves it.
void runHead(const FrameKernels& kernels, const float* loop, int32_t& pos, int32_t start, int32_t end,
             const float* gains, int32_t count, float* out) {
  const int32_t seamStart = end - kSeamLength;
  int32_t n = 0;
  while (n < count) {
    if (pos >= end) {  // not after a capture; one frame as readSample takes it
      out[n] = gains[n] * loop_detail::readHead(loop, pos, start, end);
      ++n;
      continue;
    }
    const int32_t run = end - pos < count - n ? end - pos : count - n;
    kernels.loopHead(loop, pos, seamStart, end - start, gains + n, run, out + n);
    pos += run;
    if (pos == end) pos = start;
    n += run;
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
    if (voicesIdle && silentLines && toneState.restsAt(silentWet, StereoCoefficients(toneFilter))) {
      runIdleChunk(io, start, controls, chunk);
      continue;
    }
    takeInput(chunk);
    const bool silent = runLoopVoices(chunk) && silentLines;
    runPitchVoices(chunk, silent);
    runWetPath(io, start, controls, chunk);
  }
}

void Kelvane::takeInput(Chunk& chunk) {
  const int32_t count = chunk.count;
  // A non-finite input must not reach the history: a later capture would
  // turn the loop and then the filter state into NaN for good.
  // The frames go straight into the history ring, in at most two runs.
  FreezeEngine& engine = freezeEngine;
  const int32_t first = kHistoryLength - engine.writeIndex < count ? kHistoryLength - engine.writeIndex : count;
  chunk.kernels->inputFrames(chunk.dryL, chunk.dryR, kHistoryLimit, first, engine.history + engine.writeIndex,
                             chunk.finite);
  chunk.kernels->inputFrames(chunk.dryL + first, chunk.dryR + first, kHistoryLimit, count - first, engine.history,
                             chunk.finite + first);
  engine.writeIndex = (engine.writeIndex + count) & kHistoryMask;
}

// Returns whether every mid value of the chunk is +0 (idle voices give +0).
bool Kelvane::runLoopVoices(Chunk& chunk) {
  LoopVoice& voice0 = freezeEngine.loopVoices[0];
  LoopVoice& voice1 = freezeEngine.loopVoices[1];
  const int32_t count = chunk.count;
  const bool voicesIdle = !isAudible(voice0) && !isAudible(voice1);
  chunk.idleEnv = duckEnvelope(voice0.envGain, voice1.envGain);
  chunk.loopFramesWritten = !voicesIdle;
  if (voicesIdle) {
    silentRun = silentRun + count < kDelayLineLength ? silentRun + count : kDelayLineLength;
    return true;
  }
  // The envelopes frame by frame; the voices are read up to the frame after
  // which neither sounds nor is held.
  float gains0[kChunkFrames], gains1[kChunkFrames];
  float gain0 = voice0.envGain, gain1 = voice1.envGain;
  int32_t stands0, stands1;
  const FrameKernels& kernels = *chunk.kernels;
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
  float heads[4][kChunkFrames];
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
    runHead(kernels, voice.loopSamples, voice.posA, voice.startA, voice.endA, gains[v], live[v], heads[2 * v]);
    runHead(kernels, voice.loopSamples, voice.posB, voice.startB, voice.endB, gains[v], live[v], heads[2 * v + 1]);
    kernels.fill(heads[2 * v] + live[v], 0.0f, read - live[v]);
    kernels.fill(heads[2 * v + 1] + live[v], 0.0f, read - live[v]);
    headsAt[2 * v] = heads[2 * v];
    headsAt[2 * v + 1] = heads[2 * v + 1];
  }
  kernels.mixHeads(headsAt[0], headsAt[1], headsAt[2], headsAt[3], gains0, gains1, read, chunk.mid, chunk.side,
                   chunk.env);
  const int32_t stands = stands0 > stands1 ? stands0 : stands1;
  chunk.envSteadyFrom = stands < read ? stands : read - 1;
  // Once both are silent again, the rest of the chunk is not read.
  for (int32_t n = read; n < count; ++n) {
    chunk.mid[n] = 0.0f;
    chunk.side[n] = 0.0f;
    chunk.env[n] = chunk.env[read - 1];
  }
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
  shimmerVoice.processBlock(chunk.mid, chunk.shim, chunk.count, silent, *chunk.kernels);
  subVoice.processBlock(chunk.mid, chunk.sub, chunk.count, silent, *chunk.kernels);
}

// The idle loop voices give +0 and are not read; the pitch voices step on
// their silent lines; the inputs go into the history and, ducked, out.
void Kelvane::runIdleChunk(const Channels& io, int32_t start, const BlockControls& c, Chunk& chunk) {
  const int32_t count = chunk.count;
  silentRun = silentRun + count < kDelayLineLength ? silentRun + count : kDelayLineLength;
  shimmerVoice.processBlock(kSilence, chunk.shim, count, true, *chunk.kernels);
  subVoice.processBlock(kSilence, chunk.sub, count, true, *chunk.kernels);
  const float env = duckEnvelope(freezeEngine.loopVoices[0].envGain, freezeEngine.loopVoices[1].envGain);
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
    clipped = chunk.kernels->idleFrames(frames, gains, env, duckGain) || clipped;
    engine.writeIndex = (engine.writeIndex + run) & kHistoryMask;
    done += run;
  }
  if (!clipped) return;
  if (io.outL != nullptr) clipOutput(io.outL + start, count);
  if (io.outR != nullptr) clipOutput(io.outR + start, count);
}

void Kelvane::runWetPath(const Channels& io, int32_t start, const BlockControls& c, Chunk& chunk) {
  writeIdleLoopFrames(chunk);
  FilterLanes filter{toneFilter.b0,
                     toneFilter.b1,
                     toneFilter.b2,
                     toneFilter.a1,
                     toneFilter.a2,
                     {toneState.z1[0], toneState.z1[1]},
                     {toneState.z2[0], toneState.z2[1]}};
  float* outL = io.outL != nullptr ? io.outL + start : nullptr;
  float* outR = io.outR != nullptr ? io.outR + start : nullptr;
  const WetFrames frames{chunk.mid,  chunk.side, chunk.shim,   chunk.sub, chunk.env, chunk.envSteadyFrom,
                         chunk.dryL, chunk.dryR, chunk.finite, outL,      outR,      chunk.count};
  const bool clipped = chunk.kernels->wetPath(frames, mixGains(c), filter, duckGain);
  toneState.z1 = StereoPair{filter.z1[0], filter.z1[1]};
  toneState.z2 = StereoPair{filter.z2[0], filter.z2[1]};
  if (!clipped) return;
  if (outL != nullptr) clipOutput(outL, chunk.count);
  if (outR != nullptr) clipOutput(outR, chunk.count);
}

}  // namespace kelvane

mpc::Plugin* mpc::createPluginInstance() { return new kelvane::Kelvane(); }
