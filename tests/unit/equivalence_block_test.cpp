// The fast block paths of the frame loop give, bit for bit, what the plain
// frame-by-frame reference gives: the pitch voices' block processing (silent
// lines, split passes and their fallback), and the whole effect at any host
// block size, through silence, a freeze, its release and the idle after it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "effect/frame_kernels.h"
#include "effect/kelvane.h"
#include "effect/voices/pitch_voice.h"
#include "framework/base/denormals.h"
#include "tests/support/frame_reference.h"

using kelvane::Kelvane;
using kelvane::PitchVoice;

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameState(const PitchVoice& a, const PitchVoice& b, const char* what) {
  EXPECT_EQ(a.writeIndex, b.writeIndex) << what;
  EXPECT_TRUE(sameBits(a.readDelay, b.readDelay)) << what;
  EXPECT_EQ(a.crossfading, b.crossfading) << what;
  if (a.crossfading && b.crossfading) {
    EXPECT_TRUE(sameBits(a.xfadeDelay, b.xfadeDelay)) << what;
    EXPECT_TRUE(sameBits(a.xfadePhase, b.xfadePhase)) << what;
  }
  EXPECT_EQ(std::memcmp(a.delayLine, b.delayLine, sizeof a.delayLine), 0) << what;
}

// Input for a pitch voice: silence first, then a decaying tone with noise, then
// silence long enough to empty the line again.
float voiceInput(long i, std::mt19937& rng) {
  if (i < 20000 || i > 60000) return 0.0f;
  const float t = static_cast<float>(i - 20000);
  return 0.4f * std::exp(-t / 30000.0f) * std::sin(0.031f * t) +
         0.01f * std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
}

// One chunk of input into both voices, frame by frame and as a block (with a
// silent line where the last line length of input was +0): the same output
// and state. zeroRun counts the +0 samples fed so far.
void expectSameChunk(PitchVoice& frame, PitchVoice& block, const std::vector<float>& in, int32_t& zeroRun,
                     long at) {
  const int32_t size = static_cast<int32_t>(in.size());
  std::vector<float> outFrame(in.size()), outBlock(in.size());
  bool zeros = true;
  for (float x : in) zeros = zeros && sameBits(x, 0.0f);
  for (int32_t n = 0; n < size; ++n) outFrame[n] = frame_reference::processPitchVoice(frame, in[n]);
  const bool silentLine = zeros && zeroRun >= kelvane::kDelayLineLength;
  block.processBlock(in.data(), outBlock.data(), size, silentLine, kelvane::baselineFrameKernels().pitch);
  for (float x : in) zeroRun = sameBits(x, 0.0f) ? zeroRun + 1 : 0;
  EXPECT_EQ(std::memcmp(outFrame.data(), outBlock.data(), in.size() * sizeof(float)), 0) << "at " << at;
  expectSameState(frame, block, "after a chunk");
}

}  // namespace

TEST(BlockEquivalence, PitchVoiceBlocksMatchTheFrameStep) {
  struct Case {
    float ratio;
    double jumpTo;  // a read delay set in the middle of the tone, or 0: near the
                    // oldest samples the split passes must step aside
  };
  // A splice this close to the input compares a reference that reaches past it.
  const Case cases[] = {{2.0f, 0.0}, {0.5f, 0.0}, {2.0f, 8150.0}, {0.5f, 8170.0}, {2.0f, 60.0}};
  const int32_t sizes[] = {1, 3, 64, 17, 200, 64, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    auto frame = std::make_unique<PitchVoice>();
    auto block = std::make_unique<PitchVoice>();
    for (PitchVoice* v : {frame.get(), block.get()}) {
      v->reset();
      v->pitchRatio = c.ratio;
    }
    bool jumped = c.jumpTo == 0.0;
    std::mt19937 rng(7);
    long i = 0;
    int32_t zeroRun = kelvane::kDelayLineLength;  // the line after reset holds zeros
    for (int32_t chunk = 0; i < 110000; ++chunk) {
      const int32_t size = sizes[chunk % 7];
      if (!jumped && i >= 40000) {
        for (PitchVoice* v : {frame.get(), block.get()}) {
          v->readDelay = c.jumpTo;
          v->crossfading = false;  // so that the next frame checks for a splice
        }
        jumped = true;
      }
      std::vector<float> in(size);
      for (float& x : in) x = voiceInput(i++, rng);
      expectSameChunk(*frame, *block, in, zeroRun, i);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(BlockEquivalence, SplicesSearchedAheadMatchTheFrameStepAtEveryBlockSize) {
  // Each splice's search is partly taken in the blocks before it; whatever
  // comes between (material that changes, a reset, a silent stretch, the
  // read position moved or held at a limit) the voice splices as the frame
  // step does, at every block size.
  enum Event { kNothing, kReset, kJump, kAtLimit };
  struct At {
    long frame;
    Event event;
  };
  // A tone from the start, silence from 60000 to 75000 (long enough for a
  // silent line), the tone again after it.
  const At events[] = {{15000, kReset}, {33000, kJump}, {41000, kAtLimit}, {52000, kJump}};
  // Tones, noise and a quiet tone in turns of 700 frames, which no splice
  // keeps to; silence from 60000 to 75000 (long enough for a silent line).
  auto input = [](long i, std::mt19937& rng) {
    if (i >= 60000 && i < 75000) return 0.0f;
    const float t = static_cast<float>(i);
    const float noise = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
    switch ((i / 700) % 3) {
      case 0:
        return 0.3f * std::sin(0.023f * t) + 0.2f * std::sin(0.0071f * t) + 0.05f * noise;
      case 1:
        return 0.5f * noise;
      default:
        return 0.01f * std::sin(0.05f * t);
    }
  };
  for (const float ratio : {2.0f, 0.5f}) {
    for (const int32_t size : {1, 7, 37, 128, 1000, 4096}) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " block size " << size);
      auto frame = std::make_unique<PitchVoice>();
      auto block = std::make_unique<PitchVoice>();
      for (PitchVoice* v : {frame.get(), block.get()}) {
        v->reset();
        v->pitchRatio = ratio;
      }
      std::mt19937 rng(3);
      int32_t zeroRun = kelvane::kDelayLineLength;
      std::size_t next = 0;
      std::vector<float> in(size);
      for (long i = 0; i < 100000;) {
        if (next < std::size(events) && i >= events[next].frame) {
          for (PitchVoice* v : {frame.get(), block.get()}) {
            switch (events[next].event) {
              case kReset:
                v->reset();
                break;
              case kJump:
                v->readDelay = v->readDelay + (ratio >= 1.0f ? 200.0 : -150.0);
                break;
              case kAtLimit:  // the limits hold the position, then a splice moves it on
                v->readDelay = ratio >= 1.0f ? 8300.0 : 2.0;
                v->crossfading = false;
                break;
              case kNothing:
                break;
            }
          }
          if (events[next].event == kReset) zeroRun = kelvane::kDelayLineLength;
          ++next;
        }
        for (float& x : in) x = input(i++, rng);
        expectSameChunk(*frame, *block, in, zeroRun, i);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

namespace {

// The signal flow frame by frame, one step after the other, on the state of
// a second instance: the reference the block paths of Kelvane::process must
// match bit for bit.
float curvedGain(float percent) {
  const float x = percent * 0.01f;
  return x * sqrtf(x) * 1.5f;
}

bool audible(const kelvane::LoopVoice& v) { return v.envGain > 0.0001f || v.envTarget > 0.0f; }

// One channel of the tone filter, transposed direct form II, on its lane of the state.
float filterLane(kelvane::ToneFilter& f, int lane, float x) {
  const float y = f.b0 * x + f.z1[lane];
  f.z1[lane] = f.b1 * x - f.a1 * y + f.z2[lane];
  f.z2[lane] = f.b2 * x - f.a2 * y;
  return y;
}

void referenceProcess(Kelvane& fx, const mpc::BlockContext& context) {
  fx.freezeEngine.updateFreeze(fx.plainValue(kelvane::kFreeze) > 0.5f, fx.sampleRate,
                               fx.plainValue(kelvane::kRelease), fx.plainValue(kelvane::kFadeIn));
  const float levelGain = fx.plainValue(kelvane::kLevel) * 0.01f * 1.5f;
  const float dryGain = curvedGain(fx.plainValue(kelvane::kDry));
  const float duckDepth = fx.plainValue(kelvane::kDuck) * -0.01f;
  const float shimmerGain = curvedGain(fx.plainValue(kelvane::kShimmer));
  const float subGain = curvedGain(fx.plainValue(kelvane::kSub));
  const float widthGain = fx.plainValue(kelvane::kWidth) * 0.01f;
  const float outGain = powf(10.0f, fx.plainValue(kelvane::kOut) / 20.0f);
  const float cutoff = fx.plainValue(kelvane::kFilter);
  if (!(fabsf(cutoff - fx.lastCutoff) < 0.5f)) {
    fx.lastCutoff = cutoff;
    fx.toneFilter.setLowPass(cutoff, fx.sampleRate);
  }
  const float duckCoeff = 1.0f - expf(-1.0f / (fx.sampleRate * 0.015f));
  kelvane::LoopVoice& v0 = fx.freezeEngine.loopVoices[0];
  kelvane::LoopVoice& v1 = fx.freezeEngine.loopVoices[1];
  for (int32_t i = 0; i < context.numFrames; ++i) {
    const float xInL = context.inputs[0][i];
    const float xInR = context.inputs[1][i];
    const bool finiteInput = std::isfinite(xInL) && std::isfinite(xInR);
    const float mono = (xInL + xInR) * 0.5f;
    frame_reference::writeHistory(fx.freezeEngine, finiteInput && std::isfinite(mono) ? mono : 0.0f);
    float a = 0.0f, b = 0.0f;
    if (audible(v0) || audible(v1)) {
      const frame_reference::HeadSamples h0 = frame_reference::readLoopVoice(v0);
      const frame_reference::HeadSamples h1 = frame_reference::readLoopVoice(v1);
      a = h0.a + h1.a;
      b = h0.b + h1.b;
    }
    const float mid = (a + b) * 0.5f;
    const float side = (a - b) * 0.5f;
    const float shim = frame_reference::processPitchVoice(fx.shimmerVoice, mid);
    const float sub = frame_reference::processPitchVoice(fx.subVoice, mid);
    const float env = fminf(fmaxf(v0.envGain, v1.envGain), 1.0f);
    fx.duckGain = fx.duckGain + ((1.0f + duckDepth * env) - fx.duckGain) * duckCoeff;
    const float xL = levelGain * (subGain * sub + (shimmerGain * shim + (mid + widthGain * side)));
    const float xR = levelGain * (subGain * sub + (shimmerGain * shim + (mid - widthGain * side)));
    float yL = filterLane(fx.toneFilter, 0, xL);
    float yR = filterLane(fx.toneFilter, 1, xR);
    if (fabsf(yL) < 1e-20f) yL = 0.0f;
    if (fabsf(yR) < 1e-20f) yR = 0.0f;
    const float vL = outGain * (yL + xInL * (dryGain * fx.duckGain));
    const float vR = outGain * (yR + xInR * (dryGain * fx.duckGain));
    context.outputs[0][i] = finiteInput ? kelvane::softClip(vL) : 0.0f;
    context.outputs[1][i] = finiteInput ? kelvane::softClip(vR) : 0.0f;
  }
}

// The effect over a fixed input, in blocks of one size, with freeze pressed
// and released at the same samples whatever the size (a block that would
// span a press or a release is split there, as a host splits it).
std::vector<float> render(int32_t blockSize, bool flushDenormals, bool reference) {
  constexpr int32_t kFrames = 256 * 500;
  constexpr int32_t kPress = 256 * 90;
  constexpr int32_t kRelease = 256 * 300;
  auto fx = std::make_unique<Kelvane>();
  fx->prepare(44100.0, blockSize);
  fx->setParameterPlain(kelvane::kShimmer, 55.0f);
  fx->setParameterPlain(kelvane::kSub, 45.0f);
  fx->setParameterPlain(kelvane::kWidth, 100.0f);
  fx->setParameterPlain(kelvane::kDuck, 60.0f);
  fx->setParameterPlain(kelvane::kRelease, 50.0f);  // idle again well before the end
  std::vector<float> inL(kFrames), inR(kFrames);
  std::mt19937 rng(3);
  for (int32_t i = 0; i < kFrames; ++i) {
    // Silence, a chord with noise, then silence again (and a click far out).
    const bool sounding = i >= 256 * 40 && i < 256 * 200;
    const float t = static_cast<float>(i);
    inL[i] = sounding ? 0.3f * std::sin(0.02f * t) + 0.2f * std::sin(0.047f * t) +
                            0.02f * std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng)
                      : (i == 256 * 480 ? 0.5f : 0.0f);
    inR[i] = sounding ? 0.5f * inL[i] : inL[i];
  }
  // Frames the input checks must catch, and one the clipper must.
  inL[256 * 45 + 7] = std::nanf("");
  inR[256 * 150 + 3] = std::numeric_limits<float>::infinity();
  inL[256 * 120 + 9] = 1e30f;
  inR[256 * 420 + 1] = -std::numeric_limits<float>::infinity();
  std::vector<float> out(2 * static_cast<std::size_t>(kFrames));
  for (int32_t at = 0, frames = 0; at < kFrames; at += frames) {
    frames = kFrames - at < blockSize ? kFrames - at : blockSize;
    for (const int32_t edge : {kPress, kRelease}) {
      if (at < edge && edge < at + frames) frames = edge - at;
    }
    if (at == kPress) fx->setParameterPlain(kelvane::kFreeze, 1.0f);
    if (at == kRelease) fx->setParameterPlain(kelvane::kFreeze, 0.0f);
    float* in[2] = {inL.data() + at, inR.data() + at};
    float* outs[2] = {out.data() + at, out.data() + kFrames + at};
    mpc::BlockContext context{in, outs, 2, 2, frames, nullptr, 0, 44100.0, mpc::Transport{}};
    std::optional<mpc::ScopedFlushDenormals> flush;
    if (flushDenormals) flush.emplace();  // as the block driver does
    if (reference) {
      referenceProcess(*fx, context);
    } else {
      fx->process(context);
    }
  }
  return out;
}

std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (!sameBits(a[k], b[k])) return k;
  }
  return a.size();
}

}  // namespace

TEST(BlockEquivalence, EffectMatchesTheFrameByFrameFlowAtAnyBlockSize) {
  for (bool flush : {true, false}) {
    SCOPED_TRACE(flush ? "denormals flushed" : "denormals kept");
    const std::vector<float> reference = render(128, flush, true);
    for (int32_t size : {1, 7, 16, 37, 64, 128, 129, 256, 1000}) {
      const std::vector<float> fast = render(size, flush, false);
      ASSERT_EQ(reference.size(), fast.size());
      EXPECT_EQ(firstDifference(reference, fast), reference.size()) << "block size " << size;
    }
  }
}
