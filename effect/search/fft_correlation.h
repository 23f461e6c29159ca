// Correlation by FFT for the loop searches of a capture: the transform
// length, the twiddle tables, each kernel set's transform kernels, and the
// proven bound on how far a correlation from the transforms can be from the
// exact one (derived in docs/loop-search-bound.md, whose names the constants
// below carry).
#pragma once

#include <cstdint>

namespace kelvane {

constexpr int32_t kCorrelationLength = 1728;  // N = 4^3 3^3
constexpr int32_t kDecimatedLength = kCorrelationLength / 3;  // M: the inverses' length
constexpr int32_t kSpectrumFloats = 2 * kCorrelationLength;
// The widest vector any kernel set works in.
constexpr int32_t kMaxFftWidth = 4;
// After the first stage (radix 4), the stages inside each quarter: radix and
// span, for the forward transform (length N / 4) and the inverses' (M / 4).
constexpr int32_t kQuarterStages = 5;
constexpr int32_t kForwardRadix[kQuarterStages] = {4, 4, 3, 3, 3};
constexpr int32_t kForwardSpan[kQuarterStages] = {108, 27, 9, 3, 1};
constexpr int32_t kDecimatedStages = kQuarterStages - 1;
constexpr int32_t kDecimatedSpan[kDecimatedStages] = {36, 9, 3, 1};
static_assert(4 * 4 * 4 * 3 * 3 * 3 == kCorrelationLength && kForwardRadix[kQuarterStages - 1] == 3,
              "the last stage of radix 3 leaves f, f + M and f + 2M side by side");

// How a kernel set keeps its sliced vectors (fft_kernels.h): four real parts
// then four imaginary parts, or four (real, imaginary) pairs; and, for the
// lane-by-lane twiddles of the stages that span the quarters, whether it
// takes one value of j at a time or four.
enum class FftLayout { kBlocks, kPairs, kPairsByFour };

// The twiddle factors w^k = exp(-2 pi i k / n) of every stage, from float64
// cos and sin, each rounded once to float32, in the layouts the kernel sets
// read, and where each transform keeps the partner -f of each frequency f.
// Built when the library loads.
class FftTables {
 public:
  FftTables();
  // Stage 1 of the forward transform (length N): w^j, w^2j, w^3j, j < N / 4.
  const float* forwardFirst(FftLayout layout) const { return forwardFirstTwiddles[index(layout)]; }
  // The stages inside the quarters (the same in every lane): w^kj of the
  // stage's block length, 1 <= k < radix, j < span; (re, im) pairs.
  const float* forwardStage(int32_t s) const { return quarterTwiddles + forwardOffset[s]; }
  const float* decimatedStage(int32_t s) const { return quarterTwiddles + decimatedOffset[s]; }
  // The decimation's w^(c f) (length N) for c = 1, 2, in the sliced layout of
  // length M. c = 0 multiplies by nothing and reads none: it gets c = 1's, so
  // that its pointer still walks inside a table.
  const float* decimation(FftLayout layout, int32_t c) const {
    return decimationTwiddles[layout == FftLayout::kBlocks ? 0 : 1][c == 0 ? 0 : c - 1];
  }
  // Stage 1 of the inverses (length M): w^j, w^2j, w^3j, j < M / 4.
  const float* decimatedFirst(FftLayout layout) const { return decimatedFirstTwiddles[index(layout)]; }
  // The float offset of the real part of frequency -f, for each flat complex
  // position (4 x + quarter) of f after the forward transform.
  const int32_t* partner(FftLayout layout) const { return partners[layout == FftLayout::kBlocks ? 0 : 1]; }
  // The frequency at a flat complex position after the forward transform.
  static int32_t frequencyAt(int32_t position);

 private:
  static int32_t index(FftLayout layout) { return static_cast<int32_t>(layout); }
  static constexpr int32_t kQuarterTwiddleFloats = 6 * (108 + 27 + 36 + 9) + 4 * (9 + 3 + 3);
  float forwardFirstTwiddles[3][6 * kCorrelationLength / 4];
  float decimatedFirstTwiddles[3][6 * kDecimatedLength / 4];
  float decimationTwiddles[2][2][2 * kDecimatedLength];
  float quarterTwiddles[kQuarterTwiddleFloats];
  int32_t forwardOffset[kQuarterStages];
  int32_t decimatedOffset[kDecimatedStages];
  int32_t partners[2][kCorrelationLength];
};

const FftTables& fftTables();

// The constants of the float32 exclusion test of one stream of candidates.
struct CandidateTest {
  float radius;  // of the outputs, rounded up
  float h;  // the energies' rounding, scaled: added to the left side
  float k;  // the comparison's rounding
  float f;  // the floor, scaled
  float g;  // the energies' factor, scaled
};

// The transform kernels of one kernel set, in its layout.
struct CorrelationKernels {
  const char* name;
  FftLayout layout;
  // The forward transform of re + i im (N of each) into spectrum (kSpectrumFloats).
  void (*forward)(const float* re, const float* im, float* spectrum);
  // From the segments' spectra z0, z1 and the references' w = a + i b: the
  // four products Z conj(S) with S = 2 A (written over z0, z1) and S = 2 B
  // (into pb0, pb1).
  void (*products)(float* z0, float* z1, const float* w, float* pb0, float* pb1);
  // The lags 3 t + c (t < needed, at most 3 M / 4) of the unnormalised
  // inverse of a product, into the real and imaginary parts (natural order);
  // work holds 2 M floats.
  void (*inverse)(const float* spectrum, int32_t c, int32_t needed, float* work, float* re, float* im);
  // The candidates of one stream, count of them (a multiple of 4): y the
  // transforms' outputs; their window energies e[k] = fl(prefix[3 k + 512] -
  // prefix[3 k]). leader: the index of a candidate that looks best (its
  // key y |y| / (floor + e) into key, or only its y, as the set estimates;
  // any choice is sound), with every e[k] written or none.
  int32_t (*leader)(const float* y, const double* prefix, int32_t count, float floor, float* e, float* key);
  // survivors: the indices whose exclusion test fails, in order, into out,
  // with their e[k] written; returns how many. The test
  // (docs/loop-search-bound.md): candidate k is out of reach when Y =
  // fl(y + radius) < 0 or fl(fl(fl(Y Y) + h) k) < fl(f + fl(e g)).
  int32_t (*survivors)(const float* y, const double* prefix, float* e, int32_t count, const CandidateTest& test,
                       int16_t* out);
};

// e[k] = fl(p[3 k + 512] - p[3 k]) for k < count (a multiple of 4), on the float unit.
void windowEnergies(const double* p, int32_t count, float* e);

// The transforms of the baseline search kernel set (the float unit, or SSE on
// x86) and of the NEON one (ARMv7 NEON, or AArch64's Advanced SIMD); the
// search kernel sets name theirs.
extern const CorrelationKernels kBaselineTransforms;
#if defined(__arm__) || defined(__aarch64__)
extern const CorrelationKernels kNeonTransforms;
#endif

// The error model and the bound's constants (docs/loop-search-bound.md).
namespace fft_bound {

constexpr double kUnit = 0x1p-24;  // u: float32 rounding, relative
constexpr double kTiny = 0x1p-126;  // tau: flush to zero or underflow, absolute, per operation
constexpr double kSqrt2 = 1.4142135623730952;  // rounded up
constexpr double kSqrt3 = 1.7320508075688774;  // rounded up
constexpr double gamma(int32_t n) { return n * kUnit / (1.0 - n * kUnit); }
constexpr double gammaDouble(int32_t n) { return n * 0x1p-53 / (1.0 - n * 0x1p-53); }
constexpr double power(double x, int32_t n) { return n == 0 ? 1.0 : x * power(x, n - 1); }
// Twiddles: float64 cos and sin (within 2^-51 of the true values) rounded to float32.
constexpr double kTwiddleError = kUnit * (1.0 + 0x1p-20);  // mu
// A product by a rounded twiddle, and the radix-4 butterfly's two levels of
// additions, each relative to its exact output (beta_4).
constexpr double kProductError = kTwiddleError + kSqrt2 * gamma(2) * (1.0 + kTwiddleError);
constexpr double kTwoAdds = 2.0 * kUnit + kUnit * kUnit;
// eta: each stage's 2-norm error relative to its norm times its input's.
constexpr double kRadix4Error = (1.0 + kProductError) * (1.0 + kTwoAdds) - 1.0;
// The butterfly of radix 3 (beta_3), with u' = u / (1 - 3u): 3 u' + u (1 + 3 sqrt(2) u').
constexpr double kRadix3Butterfly =
    3.0 * (kUnit / (1.0 - 3.0 * kUnit)) + kUnit * (1.0 + 3.0 * kSqrt2 * (kUnit / (1.0 - 3.0 * kUnit)));
constexpr double kRadix3Error = (1.0 + kProductError) * (1.0 + kRadix3Butterfly) - 1.0;
// epsilon: a whole transform's relative 2-norm error, with a margin for the
// rounding of these constants themselves: the forward one of length N
// (radices 4, 4, 4, 3, 3, 3), the decimated inverse (its radix-3 step, then
// radices 4, 4, 4, 3, 3 of length M).
constexpr double kForwardError =
    (power(1.0 + kRadix4Error, 3) * power(1.0 + kRadix3Error, 3) - 1.0) * (1.0 + 0x1p-30);
constexpr double kInverseError =
    (power(1.0 + kRadix4Error, 3) * power(1.0 + kRadix3Error, 3) - 1.0) * (1.0 + 0x1p-30);
// alpha: a whole transform's absolute 2-norm error from flushes and underflow.
constexpr double kTransformFlush = 6 * 24.0 * kCorrelationLength * kTiny * (1.0 + kForwardError);

}  // namespace fft_bound

}  // namespace kelvane
