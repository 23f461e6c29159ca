// The signal flow as a host hears it: the dry path and trim, the clipper,
// non-finite input, buffer layouts, ducking, and a freeze held and released.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/headless_host.h"

using testing_host::HeadlessHost;

namespace {

// Plays generated stereo signals through one plug-in instance and compares the output with values
// worked out by hand, with a second render, or with level limits. With default settings the dry
// path is input x 1.5 x kTrim, and many of the exact checks rest on that product. The render
// helpers cut a signal into kBlock pieces; plain render carries on from the instance's current
// state, while renderWithPress resets it first. Tests that compare two runs therefore have to
// bring both to the same starting state.
constexpr int32_t kBlock = 128;
constexpr float kRate = 44100.0f;
constexpr float kTrim = 0.69984f;
constexpr int32_t kFreeze = 1;
constexpr int32_t kFadeIn = 4;
constexpr int32_t kRelease = 5;
constexpr int32_t kDuck = 10;
constexpr int32_t kMode = 0;
constexpr int32_t kShimmer = 7;

// Both channels must keep the same length, since size() looks only at the left one.
struct Stereo {
  std::vector<float> l, r;
  explicit Stereo(std::size_t n = 0, float value = 0.0f) : l(n, value), r(n, value) {}
  std::size_t size() const { return l.size(); }
};

// GoogleTest builds a new fixture for each test, so no parameter or captured audio carries over
// from one test to the next.
class SoundHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a null
    // effect.
    ASSERT_NE(host.open(), nullptr);
    host.setSampleRate(kRate);
    host.setBlockSize(kBlock);
    host.resume();
  }

  // Renders in kBlock blocks, out of place.
  Stereo render(const Stereo& in) {
    Stereo out(in.size());
    for (std::size_t at = 0; at < in.size(); at += kBlock) {
      // The last block may be short: 300 frames go out as 128, 128 and 44.
      const int32_t n = static_cast<int32_t>(std::min<std::size_t>(kBlock, in.size() - at));
      host.processStereo(in.l.data() + at, in.r.data() + at, out.l.data() + at, out.r.data() + at, n);
    }
    return out;
  }
  Stereo render(std::size_t frames, float value) { return render(Stereo(frames, value)); }
  // Renders from a reset, pressing freeze before block pressBlock.
  Stereo renderWithPress(const Stereo& in, std::size_t pressBlock) {
    // Freeze is let go before the reset, so a run that ended frozen cannot affect the next one and
    // the later press is a real change from 0 to 1.
    host.setParameter(kFreeze, 0.0f);
    host.resume();
    Stereo out(in.size());
    for (std::size_t at = 0; at < in.size(); at += kBlock) {
      if (at == pressBlock * kBlock) host.setParameter(kFreeze, 1.0f);
      // Always passes a full block, so unlike render this needs an input length that is a multiple
      // of kBlock.
      host.processStereo(in.l.data() + at, in.r.data() + at, out.l.data() + at, out.r.data() + at, kBlock);
    }
    return out;
  }

  HeadlessHost host;
};

// Periods are in frames, so 90 at 44100 Hz gives a 490 Hz tone.
Stereo sine(std::size_t frames, float amplitude, float periodL, float periodR) {
  Stereo s(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    s.l[i] = amplitude * std::sin(6.2831853f * static_cast<float>(i) / periodL);
    s.r[i] = amplitude * std::sin(6.2831853f * static_cast<float>(i) / periodR);
  }
  return s;
}

// Two unrelated tones under a slow swell: no whole-number period anywhere.
Stereo material(std::size_t frames) {
  Stereo s(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i);
    // The swell moves between 0.2 and 1.0, so the left side peaks at no more than 0.4. After the
    // gain of 1.5 that is 0.6, well below the 0.9 where the clipper starts to bend.
    const float swell = 0.6f + 0.4f * std::sin(6.2831853f * t / 5000.0f);
    s.l[i] = swell * (0.25f * std::sin(6.2831853f * t / 101.0f) + 0.15f * std::sin(6.2831853f * t / 43.7f));
    s.r[i] = swell * (0.25f * std::sin(6.2831853f * t / 101.0f) - 0.1f * std::sin(6.2831853f * t / 29.3f));
  }
  return s;
}

// Covers frames from up to but not including to. The range must not be empty, because its length
// is the divisor.
double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}

}  // namespace

TEST_F(SoundHost, DefaultsWithoutFreezeGiveOneAndAHalfTimesTheTrimmedInput) {
  // The largest magnitude, 0.6, becomes 0.9 after the gain, just where the clipper begins, so the
  // whole table stays on its straight part.
  const float values[] = {0.6f, -0.6f, 0.3f, -0.001f, 0.0f, 0.123f, 1e-6f, -0.59999f};
  Stereo in(kBlock * 4);
  for (std::size_t i = 0; i < in.size(); ++i) {
    in.l[i] = values[i % 8];
    // The offset of three gives the two sides different values in each frame, so swapped channels
    // would fail.
    in.r[i] = values[(i + 3) % 8];
  }
  const Stereo out = render(in);
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Exact equality needs the same order of float products as the plug-in: gain first, then trim.
    ASSERT_EQ(out.l[i], in.l[i] * 1.5f * kTrim) << i;
    ASSERT_EQ(out.r[i], in.r[i] * 1.5f * kTrim) << i;
  }
  EXPECT_NEAR(out.l[0], 1.04976f * 0.6f, 1e-6f);
}

TEST_F(SoundHost, ClipperBoundsEveryOutputByTheTrim) {
  struct Case {
    float in;
    float out;  // after the trim
  };
  // Above 0.9 the curve is 0.9 + 0.1 x tanh((x - 0.9) / 0.1), mirrored for negative values. An
  // input of 1.0 becomes 1.5 after the gain, which gives tanh(6); -0.8 becomes -1.2, which gives
  // tanh(3) with the sign turned.
  const Case cases[] = {
      {3e38f, kTrim},  // 1.5 x 3e38 overflows to infinity: exactly 1 before the trim
      {-3e38f, -kTrim},
      {1e6f, kTrim},
      {1.0f, (0.9f + 0.1f * std::tanh(6.0f)) * kTrim},
      {-0.8f, -(0.9f + 0.1f * std::tanh(3.0f)) * kTrim},
  };
  for (const Case& c : cases) {
    const Stereo out = render(kBlock, c.in);
    EXPECT_NEAR(out.l[5], c.out, 1e-6f) << c.in;
    EXPECT_NEAR(out.r[5], c.out, 1e-6f) << c.in;
  }
  const Stereo loud = render(sine(kBlock * 20, 40.0f, 33.0f, 57.0f));
  for (std::size_t i = 0; i < loud.size(); ++i) {
    ASSERT_LE(std::fabs(loud.l[i]), kTrim);
    ASSERT_LE(std::fabs(loud.r[i]), kTrim);
  }
}

TEST_F(SoundHost, NonFiniteInputSilencesItsFrameOnly) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float left, right;
  };
  const Case cases[] = {{nan, 0.2f}, {0.2f, nan}, {inf, 0.2f}, {0.2f, -inf}, {nan, inf}};
  for (const Case& c : cases) {
    Stereo in(kBlock, 0.2f);
    in.l[7] = c.left;
    in.r[7] = c.right;
    const Stereo out = render(in);
    // One bad side silences both sides of the frame, while the frames before and after it keep
    // their exact dry value.
    EXPECT_EQ(out.l[7], 0.0f);
    EXPECT_EQ(out.r[7], 0.0f);
    EXPECT_EQ(out.l[6], 0.2f * 1.5f * kTrim);
    EXPECT_EQ(out.r[8], 0.2f * 1.5f * kTrim);
  }
}

TEST_F(SoundHost, FreezeAfterANonFiniteInputStillSounds) {
  Stereo in = sine(kBlock * 40, 0.4f, 90.0f, 90.0f);
  // The signal is 5120 frames long and the bad frames are 3843 and 4480, so both fall shortly
  // before the press.
  in.l[kBlock * 30 + 3] = std::numeric_limits<float>::quiet_NaN();
  in.r[kBlock * 35] = std::numeric_limits<float>::infinity();
  render(in);
  host.setParameter(kFreeze, 1.0f);
  const Stereo held = render(kBlock * 80, 0.0f);
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_TRUE(std::isfinite(held.l[i]) && std::isfinite(held.r[i])) << i;
  }
  // The input is silent while held, so this level can only come from captured audio.
  EXPECT_GT(rms(held.l, kBlock * 40, held.size()), 0.05);
  // The dry path still passes after the freeze.
  const Stereo after = render(kBlock, 0.1f);
  EXPECT_TRUE(std::isfinite(after.l[0]));
}

TEST_F(SoundHost, SameBufferForBothOutputsGetsTheLeftChannel) {
  Stereo in(kBlock);
  for (int32_t i = 0; i < kBlock; ++i) {
    in.l[i] = 0.001f * static_cast<float>(i);
    in.r[i] = -0.5f;
  }
  // The filler 9.0 lies far outside the output range, so a frame that is never written fails.
  std::vector<float> shared(kBlock, 9.0f);
  float* inputs[2] = {in.l.data(), in.r.data()};
  float* outputs[2] = {shared.data(), shared.data()};
  host.processReplacing(inputs, outputs, kBlock);
  for (int32_t i = 0; i < kBlock; ++i) ASSERT_EQ(shared[i], in.l[i] * 1.5f * kTrim) << i;
}

TEST_F(SoundHost, InPlaceBuffersReadEachFrameBeforeWritingIt) {
  const Stereo in = material(kBlock * 200);
  host.setParameter(kShimmer, 0.5f);
  const Stereo reference = renderWithPress(in, 150);
  // Repeats the reset inside renderWithPress, so both runs start alike and must match bit for bit.
  host.setParameter(kFreeze, 0.0f);
  host.resume();
  Stereo buffers = in;
  for (std::size_t at = 0; at < in.size(); at += kBlock) {
    if (at == kBlock * 150) host.setParameter(kFreeze, 1.0f);
    float* io[2] = {buffers.l.data() + at, buffers.r.data() + at};
    host.processReplacing(io, io, kBlock);
  }
  EXPECT_EQ(buffers.l, reference.l);
  EXPECT_EQ(buffers.r, reference.r);
}

TEST_F(SoundHost, MissingBuffers) {
  // No inputs: silence in, silence out.
  std::vector<float> l(kBlock, 5.0f), r(kBlock, 5.0f);
  float* outputs[2] = {l.data(), r.data()};
  host.processReplacing(nullptr, outputs, kBlock);
  for (int32_t i = 0; i < kBlock; ++i) ASSERT_EQ(l[i] + r[i], 0.0f);
  std::vector<float> in(kBlock, 0.25f);
  // A single null input counts as silence on that side only; the other side still passes.
  float* oneMissing[2] = {in.data(), nullptr};
  host.processReplacing(oneMissing, outputs, kBlock);
  EXPECT_EQ(l[3], 0.25f * 1.5f * kTrim);
  EXPECT_EQ(r[3], 0.0f);

  // No outputs: nothing written, but the state moves on exactly as if they were there.
  const Stereo in2 = sine(kBlock * 40, 0.3f, 60.0f, 80.0f);
  HeadlessHost other;
  other.open();
  other.setSampleRate(kRate);
  other.setBlockSize(kBlock);
  other.resume();
  // The blocks above have already moved host on, so it is reset to match the fresh other.
  host.resume();
  host.setParameter(kFreeze, 1.0f);
  other.setParameter(kFreeze, 1.0f);
  Stereo a(kBlock), b(kBlock);
  for (int block = 0; block < 40; ++block) {
    const std::size_t at = static_cast<std::size_t>(block) * kBlock;
    if (block == 20) {
      host.setParameter(kFreeze, 0.0f);
      other.setParameter(kFreeze, 0.0f);
    }
    if (block == 30) {
      host.setParameter(kFreeze, 1.0f);
      other.setParameter(kFreeze, 1.0f);
    }
    float* inputs[2] = {const_cast<float*>(in2.l.data() + at), const_cast<float*>(in2.r.data() + at)};
    float* outA[2] = {a.l.data(), a.r.data()};
    float* outB[2] = {b.l.data(), b.r.data()};
    host.processReplacing(inputs, outA, kBlock);
    // Blocks 0, 3, 6 and so on have no outputs. The presses at 0 and 30 both fall on such blocks,
    // so a press skipped there would show in the next compared block.
    other.processReplacing(inputs, block % 3 == 0 ? nullptr : outB, kBlock);
    if (block % 3 != 0) {
      ASSERT_EQ(a.l, b.l) << block;
      ASSERT_EQ(a.r, b.r) << block;
    }
  }
}

TEST_F(SoundHost, DryIsDuckedWithA15msTimeConstantWhileTheLoopSounds) {
  // A silent capture: the loop adds nothing, but its envelope still ducks.
  host.setParameter(kDuck, 1.0f);
  host.setParameter(kFadeIn, 0.0f);  // 5 ms
  host.setParameter(kRelease, 0.0f);  // 50 ms
  host.setParameter(kFreeze, 1.0f);
  const float undisturbed = 0.1f * 1.5f * kTrim;
  const Stereo held = render(kBlock * 60, 0.1f);
  EXPECT_LT(held.l[0], undisturbed);
  for (std::size_t i = 1; i < held.size(); ++i) ASSERT_LE(held.l[i], held.l[i - 1]) << i;
  const std::size_t t1 = 2205;  // 50 ms: the envelope has arrived, the ducking follows alone
  // 662 frames are about 15 ms at 44100 Hz, one time constant, so the level should drop to about
  // 0.368 of its value at t1.
  const double ratio = double(held.l[t1 + 662]) / held.l[t1];
  EXPECT_NEAR(ratio, std::exp(-662.0 / (0.015 * kRate)), 0.02 * ratio);
  EXPECT_LT(held.l.back(), 1e-3f * undisturbed);
  EXPECT_EQ(held.l.back(), held.r.back());

  host.setParameter(kFreeze, 0.0f);
  const Stereo released = render(kBlock * 350, 0.1f);
  // A released voice left between 1e-6 and 1e-4 still ducks by that much.
  EXPECT_NEAR(released.l.back(), undisturbed, 2e-5f);
  EXPECT_LE(released.l.back(), undisturbed);

  // No ducking at 0 %: exactly the undisturbed dry.
  host.setParameter(kDuck, 0.0f);
  // The comparison below is exact from the first frame, so no ducking may be left over from the
  // first part.
  host.resume();
  host.setParameter(kFreeze, 1.0f);
  const Stereo plain = render(kBlock * 20, 0.1f);
  for (float v : plain.l) ASSERT_EQ(v, undisturbed);
}

TEST_F(SoundHost, FrozenLoopOutlivesItsInputAndDiesAwayAfterRelease) {
  render(material(kBlock * 140));
  host.setParameter(kRelease, 0.0f);  // 50 ms
  host.setParameter(kFreeze, 1.0f);
  const Stereo held = render(kBlock * 200, 0.0f);
  double diff = 0.0;
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_LE(std::fabs(held.l[i]), kTrim);
    diff += std::fabs(held.l[i] - held.r[i]);
  }
  // Leaves out the first 100 blocks, about 290 ms, so that the fade-in does not pull the level
  // down.
  EXPECT_GT(rms(held.l, kBlock * 100, held.size()), 0.1);
  EXPECT_GT(rms(held.r, kBlock * 100, held.size()), 0.1);
  EXPECT_GT(diff / double(held.size()), 0.01);  // the two heads give different sides
  host.setParameter(kFreeze, 0.0f);
  const Stereo released = render(kBlock * 300, 0.0f);
  // Measuring starts 32000 frames after the release, about 726 ms, which is long past the 50 ms
  // setting.
  EXPECT_LT(rms(released.l, kBlock * 250, released.size()), 1e-6);
  EXPECT_LT(rms(released.r, kBlock * 250, released.size()), 1e-6);
}

TEST_F(SoundHost, ModeDoesNotChangeTheSound) {
  const Stereo in = material(kBlock * 150);
  host.setParameter(kMode, 0.0f);
  const Stereo latch = renderWithPress(in, 130);
  host.setParameter(kMode, 1.0f);
  // The first run leaves freeze pressed; the reset in renderWithPress makes the two runs
  // comparable.
  const Stereo momentary = renderWithPress(in, 130);
  EXPECT_EQ(latch.l, momentary.l);
  EXPECT_EQ(latch.r, momentary.r);
}
