#include "tools/render/dither.h"

#include <sndfile.h>

#include <cmath>

namespace render {
namespace {

constexpr uint32_t kNoiseSeeds[2] = {0x6b656c76u, 0x616e6521u};
// Two generator outputs summed: 0 to 2^33 - 2, for a triangle of -1 to 1 step.
constexpr double kNoiseScale = 1.0 / 4294967296.0;

}  // namespace

int ditheredBits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    default: return 0;
  }
}

Quantizer::Quantizer(int bits, bool dither)
    : scale_(std::ldexp(1.0, bits - 1)), shift_(32 - bits), dither_(dither), noise_{std::mt19937(kNoiseSeeds[0]), std::mt19937(kNoiseSeeds[1])} {}

void Quantizer::quantize(const float* interleaved, int64_t frames, int* out) {
  const double highest = scale_ - 1.0;
  for (int64_t i = 0; i < 2 * frames; ++i) {
    double v = static_cast<double>(interleaved[i]) * scale_;
    if (dither_) {
      std::mt19937& noise = noise_[i & 1];
      const double a = noise();
      const double b = noise();
      v += (a + b) * kNoiseScale - 1.0;
    }
    // A plug-in other than ours may give anything: NaN as silence, the rest limited.
    if (!(v == v)) v = 0.0;
    v = std::fmin(std::fmax(v, -scale_), highest);
    out[i] = static_cast<int>(std::nearbyint(v)) * (1 << shift_);
  }
}

}  // namespace render
