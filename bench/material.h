// The benchmarks' input: a few seconds of material with some structure
// (chords, noise and decays), the same for a seed on every target.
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

}  // namespace bench
