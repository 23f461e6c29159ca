// Integer output: the render's float samples rounded to the word length of
// the file, with TPDF dither as sox applies by default when it shortens the
// word length.
#pragma once

#include <cstdint>
#include <random>

namespace render {

// The word length of an integer encoding that takes dither (24 bits or
// fewer), else 0: float files and 32-bit integers keep every bit the render
// has, compressed ones are left to their encoder.
int ditheredBits(int format);

class Quantizer {
 public:
  // Without dither the samples are only rounded to the nearest step.
  Quantizer(int bits, bool dither);

  // Interleaved stereo frames to integers in the top bits of an int, as
  // libsndfile's int writes take them, limited to the file's range.
  void quantize(const float* interleaved, int64_t frames, int* out);

 private:
  double scale_;   // steps per unit of the float sample
  int shift_;      // from the word length to the top of an int
  bool dither_;
  // One generator per channel, seeded the same for every output file, so
  // that a render gives the same samples however it was run and the two
  // channels' noise is independent.
  std::mt19937 noise_[2];
};

}  // namespace render
