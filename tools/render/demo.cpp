#include "tools/render/demo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace render {
namespace {

constexpr double kDemoRate = 44100.0;
constexpr double kDemoSeconds = 5.0;
constexpr double kStrumGap = 0.018;
constexpr float kStringLoss = 0.996f;
constexpr float kPeak = 0.5f;
constexpr double kEndFade = 0.5;  // seconds; the strings still ring when the phrase ends

struct Chord {
  double at;
  double frequencies[5];
};

const Chord kChords[] = {
    {0.0, {130.81, 196.00, 261.63, 329.63, 392.00}},  // C major
    {2.4, {110.00, 164.81, 220.00, 261.63, 329.63}},  // A minor
};

// Karplus-Strong: a noise burst circulating in a delay line one period long,
// averaged with its neighbour on every pass so the highs die first.
void pluck(double frequency, std::size_t start, float pan, uint32_t seed, DemoPhrase& phrase) {
  const auto period = static_cast<std::size_t>(std::lround(kDemoRate / frequency));
  std::vector<float> line(period);
  float smooth = 0.0f;
  for (float& s : line) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    smooth += (noise - smooth) * 0.5f;  // a softer pick than raw noise
    s = smooth;
  }
  // No offset: a frozen loop would hold it.
  float mean = 0.0f;
  for (float s : line) mean += s;
  mean /= static_cast<float>(period);
  for (float& s : line) s -= mean;
  const float gainL = std::cos(pan * 1.5707964f);
  const float gainR = std::sin(pan * 1.5707964f);
  std::size_t k = 0;
  for (std::size_t i = start; i < phrase.left.size(); ++i) {
    const float s = line[k];
    const std::size_t next = k + 1 == period ? 0 : k + 1;
    line[k] = kStringLoss * 0.5f * (s + line[next]);
    k = next;
    phrase.left[i] += gainL * s;
    phrase.right[i] += gainR * s;
  }
}

}  // namespace

DemoPhrase makeDemoPhrase() {
  DemoPhrase phrase;
  phrase.sampleRate = kDemoRate;
  const auto frames = static_cast<std::size_t>(kDemoRate * kDemoSeconds);
  phrase.left.assign(frames, 0.0f);
  phrase.right.assign(frames, 0.0f);
  uint32_t seed = 1;
  for (const Chord& chord : kChords) {
    for (int s = 0; s < 5; ++s) {
      const auto start = static_cast<std::size_t>((chord.at + s * kStrumGap) * kDemoRate);
      pluck(chord.frequencies[s], start, 0.2f + 0.15f * static_cast<float>(s), seed++, phrase);
    }
  }
  float peak = 0.0f;
  for (std::size_t i = 0; i < frames; ++i) peak = std::max({peak, std::fabs(phrase.left[i]), std::fabs(phrase.right[i])});
  const float scale = peak > 0.0f ? kPeak / peak : 1.0f;
  const auto fadeFrames = static_cast<std::size_t>(kEndFade * kDemoRate);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t left = frames - i;
    const float fade = left < fadeFrames ? static_cast<float>(left) / static_cast<float>(fadeFrames) : 1.0f;
    phrase.left[i] *= scale * fade;
    phrase.right[i] *= scale * fade;
  }
  return phrase;
}

}  // namespace render
