// The benchmarks' input, the same for a seed on every target: a few seconds
// of tonal material with some structure (chords, noise and decays), and the
// other classes of material a press may meet, which stress the searches in
// other ways (noise defeats pruning, a short period makes many exact ties,
// silence and DC make every candidate alike, noise far below the float
// range's middle takes the capture's pre-scaling), or the output stage (loud
// tonal material drives the clipper's knee).
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace bench {

inline std::vector<float> material(std::size_t length, unsigned seed, float rate = 44100.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::uniform_real_distribution<float> pitch(80.0f, 900.0f);
  const float f1 = pitch(rng), f2 = pitch(rng), f3 = pitch(rng);
  std::vector<float> x(length);
  for (std::size_t i = 0; i < length; ++i) {
    const float t = static_cast<float>(i) / rate;
    const float env = std::exp(-1.5f * std::fmod(t, 1.3f));
    x[i] = env * (0.3f * std::sin(6.2831853f * f1 * t) + 0.2f * std::sin(6.2831853f * f2 * t) +
                  0.15f * std::sin(6.2831853f * f3 * t)) +
           0.02f * noise(rng);
  }
  return x;
}

enum class MaterialClass {
  kTonal, kWhiteNoise, kNoiseBursts, kSteadySine, kSquare12, kSilence, kDc, kLoud, kQuiet,
};

struct MaterialInfo {
  MaterialClass which;
  const char* name;  // one word
};

constexpr MaterialInfo kMaterialClasses[] = {
    {MaterialClass::kTonal, "tonal"},           {MaterialClass::kWhiteNoise, "white_noise"},
    {MaterialClass::kNoiseBursts, "bursts_100:1"}, {MaterialClass::kSteadySine, "steady_sine"},
    {MaterialClass::kSquare12, "square_12"},    {MaterialClass::kSilence, "silence"},
    {MaterialClass::kDc, "dc"},         {MaterialClass::kLoud, "loud"},
    {MaterialClass::kQuiet, "quiet"},
};

// Tonal material driven into a hard clip, as from a distortion pedal, puts
// the full chain's output (shimmer 55, sub 45, width 100, duck 60) between
// the clipper's knee and its saturation (0.9 < |v| < 1.746) on 35 % of the
// samples and into 47 % of the 4-frame chunks, 11 % beyond: wet and dry
// summed sweep every level, so no input level keeps most of them there.
constexpr float kLoudDrive = 8.0f;
constexpr float kLoudCeiling = 0.8f;
// White noise this quiet has a loop peak below 2^-40, which the capture
// scales up before the transforms.
constexpr float kQuietLevel = 1e-20f;

// length samples of a class; the seed varies what the class leaves open
// (pitch, phase, level, where the bursts fall).
inline std::vector<float> material(MaterialClass which, std::size_t length, unsigned seed, float rate = 44100.0f) {
  if (which == MaterialClass::kTonal) return material(length, seed, rate);
  if (which == MaterialClass::kLoud) {
    std::vector<float> x = material(length, seed, rate);
    for (float& s : x) s = std::fmax(-kLoudCeiling, std::fmin(kLoudCeiling, kLoudDrive * s));
    return x;
  }
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> x(length, 0.0f);
  switch (which) {
    case MaterialClass::kWhiteNoise: {
      const float level = std::uniform_real_distribution<float>(0.3f, 1.0f)(rng);
      for (float& s : x) s = level * noise(rng);
      break;
    }
    case MaterialClass::kQuiet:
      for (float& s : x) s = kQuietLevel * noise(rng);
      break;
    case MaterialClass::kNoiseBursts: {
      // Full-scale noise and noise 100 times quieter, in stretches of 1000 to
      // 6000 samples: the levelling lifts the quiet ones fourfold, and the
      // peak limit scales what comes out above 2.
      std::uniform_int_distribution<int> stretch(1000, 6000);
      bool loud = rng() % 2 == 0;
      for (std::size_t i = 0; i < length;) {
        const std::size_t end = i + static_cast<std::size_t>(stretch(rng));
        for (; i < end && i < length; ++i) x[i] = (loud ? 1.0f : 0.01f) * noise(rng);
        loud = !loud;
      }
      break;
    }
    case MaterialClass::kSteadySine: {
      const double f = std::uniform_real_distribution<double>(110.0, 880.0)(rng);
      const double phase = std::uniform_real_distribution<double>(0.0, 6.283185307179586)(rng);
      for (std::size_t i = 0; i < length; ++i) {
        x[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * f * static_cast<double>(i) / rate + phase));
      }
      break;
    }
    case MaterialClass::kSquare12: {
      const std::size_t offset = rng() % 12;
      for (std::size_t i = 0; i < length; ++i) x[i] = (i + offset) % 12 < 6 ? 0.5f : -0.5f;
      break;
    }
    case MaterialClass::kDc: {
      const float level = seed % 2 == 0 ? 0.25f : -0.8f;
      for (float& s : x) s = level;
      break;
    }
    case MaterialClass::kSilence:
    case MaterialClass::kTonal:
    case MaterialClass::kLoud:
      break;
  }
  return x;
}

}  // namespace bench
