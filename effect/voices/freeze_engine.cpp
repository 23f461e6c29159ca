#include "effect/voices/freeze_engine.h"

#include <cmath>
#include <cstring>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "effect/core/one_pole.h"
#include "effect/search/float_search.h"
#include "effect/search/square_sums.h"
#include "effect/simd/float_bits.h"

namespace kelvane {
namespace {

constexpr float kReplacedFadeSeconds = 0.025f;
constexpr int32_t kNumLevelBlocks = (kLoopLength + kLevelBlock - 1) / kLevelBlock;  // 55
constexpr int32_t kFullLevelBlocks = kLoopLength / kLevelBlock;  // 54
// The block the tail begins in, and how far into it.
constexpr int32_t kTailBlock = kTailStart / kLevelBlock;  // 46
constexpr int32_t kTailBlockEnd = (kTailBlock + 1) * kLevelBlock;
static_assert(kLevelWindow == 2 * kLevelBlock && kNumLevelBlocks == kFullLevelBlocks + 1,
              "a window is two blocks, the last block is short");
// How far the block sums' combinations can be from the sums of the levelling
// in order, relative to the combination (docs/loop-search-bound.md, "the
// levelling's sums"): a window's, and the tail's.
constexpr double kWindowSumError = 0x1p-43;
constexpr double kTailSumError = 0x1p-41;

constexpr int32_t kHeadBStartOffset = 1500;  // so the heads start at different points

// One-pole coefficient for a time constant in ms; times below 1 ms count as 1 ms.
float timeCoeff(float sampleRate, float ms) {
  const float t = ms < 1.0f ? 1.0f : ms;
  return onePoleCoefficient(sampleRate, t * 0.001f);
}

// sum + x[0]^2 + ... + x[count - 1]^2 in float64, in order. Each square of a
// float is exact in float64, so only the additions round, as in any order
// of the same operations.
double squareSum(const float* x, int32_t count, double sum) {
  int32_t k = 0;
#if defined(__arm__)
  // The float unit's multiply-accumulate rounds once, after the exact product.
  int32_t steps = count / 8;
  if (steps > 0) {
    const float* at = x;
    asm volatile(
        "1:\n\t"
        "vldmia %[at]!, {s16-s23}\n\t"
        "vcvt.f64.f32 d0, s16\n\t"
        "vcvt.f64.f32 d1, s17\n\t"
        "vcvt.f64.f32 d2, s18\n\t"
        "vcvt.f64.f32 d3, s19\n\t"
        "vmla.f64 %P[sum], d0, d0\n\t"
        "vcvt.f64.f32 d4, s20\n\t"
        "vmla.f64 %P[sum], d1, d1\n\t"
        "vcvt.f64.f32 d5, s21\n\t"
        "vmla.f64 %P[sum], d2, d2\n\t"
        "vcvt.f64.f32 d6, s22\n\t"
        "vmla.f64 %P[sum], d3, d3\n\t"
        "vcvt.f64.f32 d7, s23\n\t"
        "vmla.f64 %P[sum], d4, d4\n\t"
        "vmla.f64 %P[sum], d5, d5\n\t"
        "vmla.f64 %P[sum], d6, d6\n\t"
        "vmla.f64 %P[sum], d7, d7\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [at] "+&r"(at), [n] "+&r"(steps), [sum] "+&w"(sum)
        :
        : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11");
    k = count / 8 * 8;
  }
#elif defined(__aarch64__)
  // The squares four at a time in float64 pairs, then added one by one.
  for (; k + 4 <= count; k += 4) {
    const float32x4_t v = vld1q_f32(x + k);
    const float64x2_t early = vcvt_f64_f32(vget_low_f32(v));
    const float64x2_t late = vcvt_high_f64_f32(v);
    const float64x2_t squares[2] = {vmulq_f64(early, early), vmulq_f64(late, late)};
    for (const float64x2_t& pair : squares) {
      sum += vgetq_lane_f64(pair, 0);
      sum += vgetq_lane_f64(pair, 1);
    }
  }
#endif
  for (; k < count; ++k) sum += static_cast<double>(x[k]) * static_cast<double>(x[k]);
  return sum;
}

// The sums of squares of several blocks of kLevelBlock samples, each in order
// from 0 (on aarch64 in another order), side by side so that the adder's
// latency overlaps.
#if defined(__arm__)
constexpr int32_t kSideBySide = 4;
void blockSums(const float* const* blocks, double* sums) {
  int32_t steps = kLevelBlock / 4;
  const float* p0 = blocks[0];
  const float* p1 = blocks[1];
  const float* p2 = blocks[2];
  const float* p3 = blocks[3];
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  asm volatile(
      "1:\n\t"
      "vldmia %[p0]!, {s16-s19}\n\t"
      "vldmia %[p1]!, {s20-s23}\n\t"
      "vldmia %[p2]!, {s24-s27}\n\t"
      "vldmia %[p3]!, {s28-s31}\n\t"
      "vcvt.f64.f32 d0, s16\n\t"
      "vcvt.f64.f32 d1, s20\n\t"
      "vcvt.f64.f32 d2, s24\n\t"
      "vcvt.f64.f32 d3, s28\n\t"
      "vmla.f64 %P[s0], d0, d0\n\t"
      "vmla.f64 %P[s1], d1, d1\n\t"
      "vmla.f64 %P[s2], d2, d2\n\t"
      "vmla.f64 %P[s3], d3, d3\n\t"
      "vcvt.f64.f32 d0, s17\n\t"
      "vcvt.f64.f32 d1, s21\n\t"
      "vcvt.f64.f32 d2, s25\n\t"
      "vcvt.f64.f32 d3, s29\n\t"
      "vmla.f64 %P[s0], d0, d0\n\t"
      "vmla.f64 %P[s1], d1, d1\n\t"
      "vmla.f64 %P[s2], d2, d2\n\t"
      "vmla.f64 %P[s3], d3, d3\n\t"
      "vcvt.f64.f32 d0, s18\n\t"
      "vcvt.f64.f32 d1, s22\n\t"
      "vcvt.f64.f32 d2, s26\n\t"
      "vcvt.f64.f32 d3, s30\n\t"
      "vmla.f64 %P[s0], d0, d0\n\t"
      "vmla.f64 %P[s1], d1, d1\n\t"
      "vmla.f64 %P[s2], d2, d2\n\t"
      "vmla.f64 %P[s3], d3, d3\n\t"
      "vcvt.f64.f32 d0, s19\n\t"
      "vcvt.f64.f32 d1, s23\n\t"
      "vcvt.f64.f32 d2, s27\n\t"
      "vcvt.f64.f32 d3, s31\n\t"
      "vmla.f64 %P[s0], d0, d0\n\t"
      "vmla.f64 %P[s1], d1, d1\n\t"
      "vmla.f64 %P[s2], d2, d2\n\t"
      "vmla.f64 %P[s3], d3, d3\n\t"
      "subs %[n], %[n], #1\n\t"
      "bne 1b\n\t"
      : [p0] "+&r"(p0), [p1] "+&r"(p1), [p2] "+&r"(p2), [p3] "+&r"(p3), [n] "+&r"(steps), [s0] "+&w"(s0),
        [s1] "+&w"(s1), [s2] "+&w"(s2), [s3] "+&w"(s3)
      :
      : "cc", "memory", "d0", "d1", "d2", "d3", "d8", "d9", "d10", "d11", "d12", "d13", "d14", "d15");
  sums[0] = s0;
  sums[1] = s1;
  sums[2] = s2;
  sums[3] = s3;
}
#elif defined(__aarch64__)
// Each block on its own, its squares in another order (squaresAnyOrder):
// two lanes of a pair take two squares at once, where two blocks side by
// side would need a shuffle per pair.
constexpr int32_t kSideBySide = 1;
static_assert(kLevelBlock % kAnyOrderStep == 0, "whole steps");
void blockSums(const float* const* blocks, double* sums) { sums[0] = squaresAnyOrder(blocks[0], kLevelBlock); }
#elif defined(__SSE2__)
// Two blocks per 128-bit register; each lane is the same float64 operation as
// alone.
typedef double SumPair __attribute__((vector_size(16)));
constexpr int32_t kSideBySide = 8;
void blockSums(const float* const* blocks, double* sums) {
  SumPair s[4] = {};
  for (int32_t k = 0; k < kLevelBlock; ++k) {
    for (int32_t v = 0; v < 4; ++v) {
      const SumPair x = {blocks[2 * v][k], blocks[2 * v + 1][k]};
      s[v] += x * x;
    }
  }
  for (int32_t v = 0; v < 4; ++v) {
    sums[2 * v] = s[v][0];
    sums[2 * v + 1] = s[v][1];
  }
}
#else
constexpr int32_t kSideBySide = 1;
void blockSums(const float* const* blocks, double* sums) { sums[0] = squareSum(blocks[0], kLevelBlock, 0.0); }
#endif

// The loop's samples where they sit in the history, before any levelling.
class HistoryLoop {
 public:
  HistoryLoop(const float* history, int32_t start) : history_(history), start_(start) {}
  // Samples [from, to) of the loop, in at most two runs of the ring.
  template <typename Run>
  void runs(int32_t from, int32_t to, Run run) const {
    const int32_t at = (start_ + from) & kHistoryMask;
    const int32_t first = kHistoryLength - at < to - from ? kHistoryLength - at : to - from;
    run(history_ + at, first, from);
    if (first < to - from) run(history_, to - from - first, from + first);
  }
  double squares(int32_t from, int32_t to, double sum) const {
    runs(from, to, [&](const float* x, int32_t count, int32_t) { sum = squareSum(x, count, sum); });
    return sum;
  }
  // The sum of squares of [from, to) as squares gives it, or where the
  // target has a faster sum in another order, that one: *inOrder says which.
  double anySquares(int32_t from, int32_t to, bool* inOrder) const {
#if defined(__aarch64__)
    const float* x = (to - from) % kAnyOrderStep == 0 ? inOneRun(from, to - from) : nullptr;
    *inOrder = x == nullptr;
    return x != nullptr ? squaresAnyOrder(x, to - from) : squares(from, to, 0.0);
#else
    *inOrder = true;
    return squares(from, to, 0.0);
#endif
  }
  // Loop sample j's place when [j, j + count) lies in one run.
  const float* inOneRun(int32_t j, int32_t count) const {
    const int32_t at = (start_ + j) & kHistoryMask;
    return at + count <= kHistoryLength ? history_ + at : nullptr;
  }

 private:
  const float* history_;
  int32_t start_;
};

// The float32 mean square fl(sum / count), as the levelling takes it from a
// float64 sum of squares in order, from a sum known only to lie within
// |literal - sum| <= error sum of it: when both ends of that interval give the
// same float32 (division and rounding are monotonic), the literal sum does too.
bool certainMean(double sum, double error, double count, float* mean) {
  const double spread = sum * error;
  const float low = static_cast<float>((sum - spread) / count);
  const float high = static_cast<float>((sum + spread) / count);
  *mean = low;
  return low == high;  // never for an infinity or a NaN
}

// The levelling's inputs: every block's mean square over its window and the
// tail's RMS, each bit for bit as the float64 sums of the samples in order
// would give them. From one sum per block, in a pass over the loop instead of
// one over every window; a mean the block sums leave uncertain is summed in
// order after all. This and levelInto stay out of line, so that the device
// figures can tell the capture's phases apart.
[[gnu::noinline]] float measureLevels(const HistoryLoop& loop, float* blockMeans) {
  double block[kNumLevelBlocks];
  const float* group[kSideBySide];
  int32_t grouped[kSideBySide];
  int32_t n = 0;
  for (int32_t b = 0; b < kFullLevelBlocks; ++b) {
    const int32_t from = b * kLevelBlock;
    const float* x = loop.inOneRun(from, kLevelBlock);
    if (x != nullptr) {
      group[n] = x;
      grouped[n++] = b;
    } else {
      block[b] = loop.squares(from, from + kLevelBlock, 0.0);
    }
    if (n > 0 && (n == kSideBySide || b + 1 == kFullLevelBlocks)) {
      for (int32_t g = n; g < kSideBySide; ++g) group[g] = group[0];
      double sums[kSideBySide];
      blockSums(group, sums);
      for (int32_t g = 0; g < n; ++g) block[grouped[g]] = sums[g];
      n = 0;
    }
  }
  // The last block's window is the block itself: its mean straight from a
  // sum in order, or from another one where that makes it certain.
  constexpr int32_t kLastBlock = kFullLevelBlocks * kLevelBlock;
  constexpr int32_t kLastCount = kLoopLength - kLastBlock;
  bool inOrder;
  block[kFullLevelBlocks] = loop.anySquares(kLastBlock, kLoopLength, &inOrder);
  float* const lastMean = &blockMeans[kFullLevelBlocks];
  if (inOrder) {
    *lastMean = static_cast<float>(block[kFullLevelBlocks] / kLastCount);
  } else if (!certainMean(block[kFullLevelBlocks], kWindowSumError, kLastCount, lastMean)) {
    *lastMean = static_cast<float>(loop.squares(kLastBlock, kLoopLength, 0.0) / kLastCount);
  }
  for (int32_t b = 0; b + 1 < kNumLevelBlocks; ++b) {
    const int32_t from = b * kLevelBlock;
    const int32_t window = kLoopLength - from < kLevelWindow ? kLoopLength - from : kLevelWindow;
    if (!certainMean(block[b] + block[b + 1], kWindowSumError, window, &blockMeans[b])) {
      blockMeans[b] = static_cast<float>(loop.squares(from, from + window, 0.0) / window);
    }
  }
  double tail = loop.anySquares(kTailStart, kTailBlockEnd, &inOrder);
  for (int32_t b = kTailBlock + 1; b < kNumLevelBlocks; ++b) tail += block[b];
  float tailMean;
  if (!certainMean(tail, kTailSumError, kSeamLength, &tailMean)) {
    tailMean = static_cast<float>(loop.squares(kTailStart, kLoopLength, 0.0) * (1.0 / kSeamLength));
  }
  return sqrtf(tailMean);
}

// The largest magnitude of x[0, count) as bits, NaN included.
#if defined(__arm__)
// In ARM state, where a conditional move needs no IT instruction before it:
// the bits shifted left once drop the sign and keep the order, two
// instructions a sample.
[[gnu::target("arm"), gnu::noinline]] uint32_t largestMagnitude(const float* x, int32_t count) {
  uint32_t twice = 0;
  int32_t steps = count / 8;
  const float* at = x;
  if (steps > 0) {
#define KV_FOUR_WORDS                     \
  "ldmia %[at]!, {r4-r7}\n\t"         \
  "cmp %[most], r4, lsl #1\n\t"       \
  "movlo %[most], r4, lsl #1\n\t"     \
  "cmp %[most], r5, lsl #1\n\t"       \
  "movlo %[most], r5, lsl #1\n\t"     \
  "cmp %[most], r6, lsl #1\n\t"       \
  "movlo %[most], r6, lsl #1\n\t"     \
  "cmp %[most], r7, lsl #1\n\t"       \
  "movlo %[most], r7, lsl #1\n\t"
    asm volatile(
        "1:\n\t" KV_FOUR_WORDS KV_FOUR_WORDS
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [at] "+&r"(at), [n] "+&r"(steps), [most] "+&r"(twice)
        :
        : "cc", "memory", "r4", "r5", "r6", "r7");
#undef KV_FOUR_WORDS
  }
  uint32_t most = twice >> 1;
  for (int32_t k = count / 8 * 8; k < count; ++k) {
    const uint32_t bits = magnitudeOf(x[k]);
    most = bits > most ? bits : most;
  }
  return most;
}
#else
uint32_t largestMagnitude(const float* x, int32_t count) {
  uint32_t most = 0;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t bits = magnitudeOf(x[k]);
    most = bits > most ? bits : most;
  }
  return most;
}
#endif


// Evens out the level towards the tail's, block by block, with a gain that
// glides across block borders instead of stepping, straight from the history
// into the loop and the searches' phases; then the peak limit. Returns the
// largest magnitude in the loop as bits, NaN included.
[[gnu::noinline]] uint32_t levelInto(const HistoryLoop& source, float refRms, const float* blockMeans,
                                     const SearchKernels& kernels, float* loop, float* const* phases) {
  LevelGlide glide{1.0f, 1.0f, kLevelGlide};
  uint32_t most = 0;
  for (int32_t b = 0; b < kNumLevelBlocks; ++b) {
    const float blockRms = sqrtf(blockMeans[b]);
    glide.target = fminf(fmaxf((refRms + kLevelFloor) / (blockRms + kLevelFloor), kMinLevelGain), kMaxLevelGain);
    const int32_t from = b * kLevelBlock;
    const int32_t count = kLoopLength - from < kLevelBlock ? kLoopLength - from : kLevelBlock;
    // A block in one run, as most are, straight to the kernel.
    if (const float* x = source.inOneRun(from, count)) {
      most = kernels.levelRun(x, count, from, &glide, loop, phases, most);
      continue;
    }
    source.runs(from, from + count, [&](const float* x, int32_t n, int32_t first) {
      most = kernels.levelRun(x, n, first, &glide, loop, phases, most);
    });
  }
  if (most == kNoMagnitudeBound) most = largestMagnitude(loop, kLoopLength);
  if (most < kInfinityBits) {
    const float peak = floatOf(most);
    if (!(peak > kPeakLimit)) return most;
    // In place, as a glide that holds: a finite loop stays finite.
    const float scale = kPeakLimit / peak;
    LevelGlide hold{scale, scale, 0.0f};
    most = kernels.levelRun(loop, kLoopLength, 0, &hold, loop, phases, 0);
    return most == kNoMagnitudeBound ? largestMagnitude(loop, kLoopLength) : most;
  }
  // An infinity or a NaN, which the peak leaves aside.
  float peak = 0.0f;
  for (int32_t k = 0; k < kLoopLength; ++k) {
    if (magnitudeOf(loop[k]) <= kInfinityBits) peak = fmaxf(peak, fabsf(loop[k]));
  }
  if (!(peak > kPeakLimit)) return most;
  const float scale = kPeakLimit / peak;
  for (int32_t k = 0; k < kLoopLength; ++k) loop[k] *= scale;
  return kernels.splitPhases(loop, phases[0], phases[1], phases[2], phases[3], kPhaseLength);
}

}  // namespace

void FreezeEngine::updateFreeze(bool freezeOn, float sampleRate, float releaseMs, float fadeInMs) {
  LoopVoice& active = loopVoices[activeVoice];
  if (freezeOn == prevFreeze) {
    active.envCoeff = timeCoeff(sampleRate, freezeOn ? fadeInMs : releaseMs);
    return;
  }
  prevFreeze = freezeOn;
  active.envTarget = 0.0f;
  if (freezeOn) {
    active.envCoeff = onePoleCoefficient(sampleRate, kReplacedFadeSeconds);
    activeVoice = 1 - activeVoice;
    LoopVoice& fresh = loopVoices[activeVoice];
    capture(fresh);
    fresh.envTarget = 1.0f;
    fresh.envCoeff = timeCoeff(sampleRate, fadeInMs);
  } else {
    active.envCoeff = timeCoeff(sampleRate, releaseMs);
  }
}

void FreezeEngine::reset() {
  for (LoopVoice& voice : loopVoices) {
    voice.envGain = 0.0f;
    voice.envTarget = 0.0f;
  }
  for (float& sample : history) sample = 0.0f;
  writeIndex = 0;
  activeVoice = 0;
  prevFreeze = false;
}

void FreezeEngine::capture(LoopVoice& voice) { capture(voice, searchKernels()); }

void FreezeEngine::capture(LoopVoice& voice, const SearchKernels& kernels) {
  float* loop = voice.loopSamples;
  const HistoryLoop source(history, captureStart());
  float blockMeans[kNumLevelBlocks];
  const float refRms = measureLevels(source, blockMeans);
  float* const phases[kSearchSampleStep] = {loopSearch.phase(0), loopSearch.phase(1), loopSearch.phase(2),
                                             loopSearch.phase(3)};
  const uint32_t maxBits = levelInto(source, refRms, blockMeans, kernels, loop, phases);
  loopSearch.phasesWritten(loop, maxBits, kernels);
  loopSearch.transform();
  const int32_t lagA = loopSearch.decide(kHeadASearch);
  voice.startA = kLoopLength - lagA;
  voice.endA = kLoopLength;
  const int32_t lagB = loopSearch.decide(kHeadBSearch);
  voice.startB = kHeadBEnd - lagB;
  voice.endB = kHeadBEnd;
  voice.posA = voice.startA;
  voice.posB = voice.startB + kHeadBStartOffset;
}

}  // namespace kelvane
