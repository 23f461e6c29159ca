// The rounding of integer output: without dither to the nearest step, limited
// to the file's range; with TPDF dither, an error of at most one and a half
// steps whose mean is zero and whose power is a quarter of a step squared,
// the same samples however the render is cut into blocks.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tools/render/dither.h"

namespace {

using render::Quantizer;

// Interleaved stereo: the same value on both channels.
std::vector<float> stereo(const std::vector<float>& values) {
  std::vector<float> frames;
  for (float v : values) frames.insert(frames.end(), {v, v});
  return frames;
}

std::vector<int> quantized(Quantizer& q, const std::vector<float>& frames) {
  std::vector<int> out(frames.size());
  q.quantize(frames.data(), static_cast<int64_t>(frames.size() / 2), out.data());
  return out;
}

TEST(RenderDither, EncodingsThatTakeIt) {
  const struct {
    int subtype;
    int bits;
  } cases[] = {{SF_FORMAT_PCM_16, 16}, {SF_FORMAT_PCM_24, 24}, {SF_FORMAT_PCM_S8, 8}, {SF_FORMAT_PCM_U8, 8},
               {SF_FORMAT_PCM_32, 0},  {SF_FORMAT_FLOAT, 0},   {SF_FORMAT_DOUBLE, 0}, {SF_FORMAT_VORBIS, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(render::ditheredBits(SF_FORMAT_FLAC | c.subtype), c.bits) << std::hex << c.subtype;
  }
}

TEST(RenderDither, WithoutDitherRoundsToTheNearestStepWithinTheRange) {
  const float step16 = 1.0f / 32768.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    int bits;
    float value;
    int expected;  // in steps of the word length
  } cases[] = {
      {16, 0.0f, 0},          {16, 0.5f, 16384},          {16, -0.5f, -16384},     {16, 0.4f * step16, 0},
      {16, 0.6f * step16, 1}, {16, -0.6f * step16, -1},   {16, 1.0f, 32767},       {16, -1.0f, -32768},
      {16, 3.0f, 32767},      {16, -3.0f, -32768},        {16, nan, 0},            {24, 0.5f, 4194304},
      {24, 1.0f, 8388607},    {24, -1.0f, -8388608},      {24, 2.6f / 8388608.0f, 3}, {8, 0.5f, 64},
      {8, -1.0f, -128},
  };
  for (const auto& c : cases) {
    Quantizer q(c.bits, false);
    const std::vector<int> out = quantized(q, stereo({c.value}));
    const int expected = c.expected * (1 << (32 - c.bits));
    EXPECT_EQ(out[0], expected) << c.bits << " bits, " << c.value;
    EXPECT_EQ(out[1], expected) << c.bits << " bits, " << c.value;
  }
}

TEST(RenderDither, TpdfErrorIsUnbiasedWithAQuarterStepSquaredOfPower) {
  constexpr int kFrames = 200000;
  // Values between the steps and on them, where plain rounding errs most and least.
  for (const double offset : {0.0, 0.25, 0.5, 0.9}) {
    std::vector<float> frames;
    for (int i = 0; i < kFrames; ++i) {
      const double steps = (i % 2000 - 1000) + offset;
      frames.insert(frames.end(), {static_cast<float>(steps / 32768.0), static_cast<float>(-steps / 32768.0)});
    }
    Quantizer q(16, true);
    const std::vector<int> out = quantized(q, frames);
    double sum[2] = {}, power[2] = {}, worst = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double error = out[i] / 65536.0 - frames[i] * 32768.0;
      sum[i & 1] += error;
      power[i & 1] += error * error;
      worst = std::max(worst, std::fabs(error));
    }
    EXPECT_LE(worst, 1.5) << offset;
    for (int c = 0; c < 2; ++c) {
      EXPECT_NEAR(sum[c] / kFrames, 0.0, 0.01) << offset << ", channel " << c;
      EXPECT_NEAR(power[c] / kFrames, 0.25, 0.01) << offset << ", channel " << c;
    }
  }
}

TEST(RenderDither, SameSamplesWhateverTheBlocksAndIndependentChannels) {
  std::vector<float> frames(2 * 10000, 0.0f);
  Quantizer whole(16, true);
  const std::vector<int> expected = quantized(whole, frames);
  for (const int64_t block : {1, 7, 128, 4096}) {
    Quantizer q(16, true);
    std::vector<int> out(frames.size());
    for (int64_t done = 0; done < 10000; done += block) {
      const int64_t n = std::min<int64_t>(block, 10000 - done);
      q.quantize(frames.data() + 2 * done, n, out.data() + 2 * done);
    }
    EXPECT_EQ(out, expected) << "blocks of " << block;
  }
  int differing = 0;
  for (std::size_t i = 0; i < expected.size(); i += 2) differing += expected[i] != expected[i + 1] ? 1 : 0;
  EXPECT_GT(differing, 10000 / 4) << "the channels' noise is the same";
}

}  // namespace
