// The loop searches' transforms against the bound of docs/loop-search-bound.md:
// the twiddles within their error, every kernel set's transforms bit for bit
// the operations of fft_kernels.h, every candidate's estimate within its
// radius of the exact sum of products on material that stresses the bound
// (exact ties, one-ulp near-ties, huge dynamic range, subnormals, values near
// the float limit, raw loops and captures), and the kernels overflowing where
// the search may not use them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effect/search/fft_correlation.h"
#include "effect/search/fft_kernels.h"
#include "effect/search/float_search.h"
#include "effect/search/loop_search.h"
#include "effect/voices/freeze_engine.h"
#include "framework/base/denormals.h"
#include "tests/support/frame_reference.h"

namespace {

using kelvane::CorrelationKernels;
using kelvane::FftLayout;
using kelvane::kCorrelationLength;
using kelvane::kDecimatedLength;
using kelvane::kLoopLength;
using kelvane::kSearchPairs;
using kelvane::kSearchSampleStep;
using kelvane::LoopSearch;
using kelvane::SpliceSearch;

constexpr int32_t N = kCorrelationLength;
constexpr int32_t M = kDecimatedLength;
constexpr int32_t kLags = kelvane::kLagsNeeded;

// The transforms of every search kernel set this processor runs.
std::vector<const CorrelationKernels*> transformSets() {
  std::vector<const CorrelationKernels*> sets{kelvane::baselineKernels().transforms};
  if (kelvane::searchKernels().transforms != sets[0]) sets.push_back(kelvane::searchKernels().transforms);
  return sets;
}

std::vector<const kelvane::SearchKernels*> kernelSets() {
  std::vector<const kelvane::SearchKernels*> sets{&kelvane::baselineKernels()};
  if (&kelvane::searchKernels() != sets[0]) sets.push_back(&kelvane::searchKernels());
  return sets;
}

float noise(std::mt19937& rng) { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); }

// The whole pipeline of one pair of segments against the references: three
// forward transforms, the products and the inverse of each product at every
// residue, the lags' real and imaginary parts one after the other.
struct Pipeline {
  std::function<void(const float*, const float*, float*)> forward;
  std::function<void(float*, float*, const float*, float*, float*)> products;
  std::function<void(const float*, int32_t, float*, float*, float*)> inverse;

  std::vector<float> run(const std::vector<float>& segments, const std::vector<float>& references) const {
    alignas(16) static float spectrum[5][kelvane::kSpectrumFloats];
    alignas(16) static float work[2 * M];
    forward(segments.data(), segments.data() + N, spectrum[0]);
    forward(segments.data() + 2 * N, segments.data() + 3 * N, spectrum[1]);
    forward(references.data(), references.data() + N, spectrum[2]);
    products(spectrum[0], spectrum[1], spectrum[2], spectrum[3], spectrum[4]);
    std::vector<float> out;
    for (int32_t p : {0, 1, 3, 4}) {
      for (int32_t c = 0; c < 3; ++c) {
        std::vector<float> re(kLags + 3), im(kLags + 3);
        inverse(spectrum[p], c, work, re.data(), im.data());
        out.insert(out.end(), re.begin(), re.begin() + kLags);
        out.insert(out.end(), im.begin(), im.begin() + kLags);
      }
    }
    return out;
  }
};

Pipeline pipelineOf(const CorrelationKernels& set) {
  return {set.forward, set.products,
          [&set](const float* x, int32_t c, float* work, float* re, float* im) {
            set.inverse(x, c, kLags, work, re, im);
          }};
}

// fft_kernels.h itself, one float at a time in the pair layout.
Pipeline referencePipeline() {
  using Reference = kelvane::FftKernels<kelvane::ScalarLane, true>;
  const kelvane::FftTables& tables = kelvane::fftTables();
  return {[&tables](const float* re, const float* im, float* out) { Reference::forward(re, im, tables, out); },
          [&tables](float* z0, float* z1, const float* w, float* pb0, float* pb1) {
            Reference::products(z0, z1, w, tables.partner(FftLayout::kPairs), pb0, pb1);
          },
          [&tables](const float* x, int32_t c, float* work, float* re, float* im) {
            Reference::inverseDecimated(x, c, kLags, tables, work, re, im);
          }};
}

// The exact sum of products of a candidate window with the reference: each
// product exact in long double, 512 of them summed with far less rounding
// than any radius allows for.
long double exactCross(const float* loop, const SpliceSearch& search, int32_t i) {
  const float* ref = loop + search.referenceStart;
  const float* cand = loop + kelvane::candidateStart(search, i);
  long double sum = 0.0L;
  for (int32_t k = 0; k < kSearchPairs; ++k) {
    sum += static_cast<long double>(ref[kSearchSampleStep * k]) * cand[kSearchSampleStep * k];
  }
  return sum;
}

// Every estimate within its radius: the largest error as a share of the radius.
double worstShareOfRadius(const LoopSearch& search, const float* loop, const std::string& what) {
  double worst = 0.0;
  for (const SpliceSearch* s : {&kelvane::kHeadASearch, &kelvane::kHeadBSearch}) {
    for (int32_t i = 0; i < kelvane::candidateCount(*s); ++i) {
      const long double error = std::fabs(static_cast<long double>(search.estimate(*s, i)) - exactCross(loop, *s, i));
      const double radius = search.radius(*s, i);
      EXPECT_LE(error, static_cast<long double>(radius)) << what << ", candidate " << i;
      if (radius > 0.0) worst = std::fmax(worst, static_cast<double>(error / radius));
    }
  }
  return worst;
}

// Loops that stress the bound, from a seeded generator.
struct Material {
  const char* name;
  std::function<void(std::vector<float>&, std::mt19937&)> make;
};

void copyWindow(std::vector<float>& x, int32_t from, int32_t to) {
  for (int32_t k = 0; k < kSearchPairs; ++k) x[to + kSearchSampleStep * k] = x[from + kSearchSampleStep * k];
}

const Material kMaterials[] = {
    {"noise", [](std::vector<float>& x, std::mt19937& rng) { for (float& s : x) s = noise(rng); }},
    {"exact ties: the reference twice, earlier",
     [](std::vector<float>& x, std::mt19937& rng) {
       for (float& s : x) s = noise(rng);
       const int32_t ref = kelvane::kHeadASearch.referenceStart;
       copyWindow(x, ref, ref - 8001);
       copyWindow(x, ref, ref - 10500);
     }},
    {"one-ulp near-tie",
     [](std::vector<float>& x, std::mt19937& rng) {
       for (float& s : x) s = noise(rng);
       const int32_t ref = kelvane::kHeadASearch.referenceStart;
       copyWindow(x, ref, ref - 8001);
       copyWindow(x, ref, ref - 10500);
       float& s = x[ref - 10500 + 4 * 17];
       s = std::nextafter(s, 2.0f);
     }},
    {"huge dynamic range",
     [](std::vector<float>& x, std::mt19937& rng) {
       for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::ldexp(noise(rng), (i / 700) % 2 == 0 ? 20 : -20);
     }},
    {"near the float limit", [](std::vector<float>& x, std::mt19937& rng) {
       for (float& s : x) s = noise(rng) * (std::numeric_limits<float>::max() / 4.0f);
     }},
    {"tiny", [](std::vector<float>& x, std::mt19937& rng) { for (float& s : x) s = 1e-30f * noise(rng); }},
    {"subnormal",
     [](std::vector<float>& x, std::mt19937& rng) {
       for (float& s : x) s = std::numeric_limits<float>::denorm_min() * static_cast<float>(rng() % 200) * 0.5f;
     }},
    {"a spike", [](std::vector<float>& x, std::mt19937&) { x[11952 - 9000] = 1.0f; x[11952] = 1.0f; }},
    {"DC", [](std::vector<float>& x, std::mt19937&) { for (float& s : x) s = 0.3f; }},
    {"square of period 12",
     [](std::vector<float>& x, std::mt19937&) {
       for (std::size_t i = 0; i < x.size(); ++i) x[i] = i % 12 < 6 ? 0.5f : -0.5f;
     }},
};

}  // namespace

TEST(FftCorrelation, TwiddlesAreWithinTheirBound) {
  const kelvane::FftTables& tables = kelvane::fftTables();
  const long double kPi = 3.141592653589793238462643383279502884L;
  double worst = 0.0;
  auto check = [&](float re, float im, long double turns, const std::string& what) {
    const long double angle = -2.0L * kPi * turns;
    const long double error = std::hypot(static_cast<long double>(re) - std::cos(angle),
                                         static_cast<long double>(im) - std::sin(angle));
    EXPECT_LE(error, static_cast<long double>(kelvane::fft_bound::kTwiddleError)) << what;
    worst = std::fmax(worst, static_cast<double>(error / kelvane::fft_bound::kTwiddleError));
  };
  // The stages inside the quarters: w^(k j) of the block length r h.
  struct Stage {
    const float* table;
    int32_t radix;
    int32_t span;
  };
  std::vector<Stage> stages;
  for (int32_t s = 0; s < kelvane::kQuarterStages; ++s) {
    stages.push_back({tables.forwardStage(s), kelvane::kForwardRadix[s], kelvane::kForwardSpan[s]});
  }
  for (int32_t s = 0; s < kelvane::kDecimatedStages; ++s) {
    stages.push_back({tables.decimatedStage(s), kelvane::kForwardRadix[s], kelvane::kDecimatedSpan[s]});
  }
  for (const Stage& stage : stages) {
    if (stage.span == 1) continue;
    for (int32_t j = 0; j < stage.span; ++j) {
      for (int32_t k = 1; k < stage.radix; ++k) {
        const float* w = stage.table + 2 * ((stage.radix - 1) * j + (k - 1));
        check(w[0], w[1], static_cast<long double>(k * j) / (stage.radix * stage.span), "stage twiddle");
      }
    }
  }
  // The first stages (pair layout): w^(k j) of length N and of length M.
  for (const auto& [table, length] : {std::pair<const float*, int32_t>{tables.forwardFirst(FftLayout::kPairs), N},
                                      {tables.decimatedFirst(FftLayout::kPairs), M}}) {
    for (int32_t j = 0; j < length / 4; ++j) {
      for (int32_t k = 1; k <= 3; ++k) {
        const float* w = table + 6 * j + 2 * (k - 1);
        check(w[0], w[1], static_cast<long double>(k * j) / length, "first-stage twiddle");
      }
    }
  }
  RecordProperty("worst_share_of_twiddle_bound", std::to_string(worst));
}

// Inputs of the transforms, sample by sample (index, generator): the first
// 2 N fill the segments' pair, the next the references' (their first 512
// only). Whether they run with subnormals flushed, as in a block.
struct TransformInput {
  const char* name;
  bool flushed;
  std::function<float(int32_t, std::mt19937&)> sample;
};

float randomSign(std::mt19937& rng) { return rng() % 2 == 0 ? 1.0f : -1.0f; }

const TransformInput kTransformInputs[] = {
    {"noise", true,
     [](int32_t, std::mt19937& rng) { return noise(rng) * std::ldexp(1.0f, static_cast<int>(rng() % 12) - 6); }},
    // Overflow to infinities, and their differences to NaN.
    {"+-FLT_MAX/4", true,
     [](int32_t, std::mt19937& rng) { return randomSign(rng) * (std::numeric_limits<float>::max() / 4.0f); }},
    {"subnormals, flushed", true,
     [](int32_t, std::mt19937& rng) {
       return randomSign(rng) * std::numeric_limits<float>::denorm_min() * static_cast<float>(rng() % 200);
     }},
    {"subnormals, kept", false,
     [](int32_t, std::mt19937& rng) {
       return randomSign(rng) * std::numeric_limits<float>::denorm_min() * static_cast<float>(rng() % 200);
     }},
    // Exact ties: sums that cancel exactly, zeros of either sign.
    {"DC", true, [](int32_t, std::mt19937&) { return 0.3f; }},
    {"square of period 12", true, [](int32_t i, std::mt19937&) { return i % 12 < 6 ? 0.5f : -0.5f; }},
    {"a spike", true, [](int32_t i, std::mt19937&) { return i % N == 100 ? -1.0f : 0.0f; }},
};

// The same bits, or both NaN: which NaN an operation returns is the
// processor's choice, and any non-finite value sends the search to the exact path.
bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

TEST(FftCorrelation, EveryKernelSetComputesTheTemplatesOperations) {
  // NEON, the float unit's assembly, SSE and AArch64's Advanced SIMD all give
  // the bits of fft_kernels.h, on ordinary and on hard material. ARMv7 NEON
  // always flushes subnormals, so it meets the template only with them flushed.
  const Pipeline reference = referencePipeline();
  for (const TransformInput& input : kTransformInputs) {
    std::unique_ptr<mpc::ScopedFlushDenormals> flush;
    if (input.flushed) flush = std::make_unique<mpc::ScopedFlushDenormals>();
    for (unsigned seed = 0; seed < 3; ++seed) {
      std::mt19937 rng(seed);
      std::vector<float> segments(4 * N), references(2 * N, 0.0f);
      for (int32_t i = 0; i < 4 * N; ++i) segments[i] = input.sample(i, rng);
      for (int32_t k = 0; k < kSearchPairs; ++k) {
        references[k] = input.sample(k, rng);
        references[N + k] = input.sample(N + k, rng);
      }
      const std::vector<float> expected = reference.run(segments, references);
      for (const CorrelationKernels* set : transformSets()) {
#if defined(__arm__)
        if (!input.flushed && std::string(set->name) == "neon") continue;
#endif
        const std::vector<float> got = pipelineOf(*set).run(segments, references);
        ASSERT_EQ(got.size(), expected.size());
        int32_t differ = 0;
        for (std::size_t k = 0; k < got.size(); ++k) differ += !sameFloat(got[k], expected[k]);
        EXPECT_EQ(differ, 0) << set->name << ", " << input.name << ", seed " << seed;
      }
    }
  }
}

TEST(FftCorrelation, EveryEstimateLiesWithinItsRadius) {
  // Raw loops, with and without subnormals flushed, with every kernel set.
  for (bool flushed : {false, true}) {
    std::unique_ptr<mpc::ScopedFlushDenormals> flush;
    if (flushed) flush = std::make_unique<mpc::ScopedFlushDenormals>();
    for (const Material& material : kMaterials) {
      std::mt19937 rng(7);
      std::vector<float> loop(kLoopLength, 0.0f);
      material.make(loop, rng);
      for (const kelvane::SearchKernels* kernels : kernelSets()) {
        auto search = std::make_unique<LoopSearch>();
        search->setLoop(loop.data(), *kernels);
        search->transform();
        const std::string what =
            std::string(material.name) + ", " + kernels->name + (flushed ? ", flushed" : "");
        const double worst = worstShareOfRadius(*search, loop.data(), what);
        RecordProperty(what, std::to_string(worst));
      }
    }
  }
}

TEST(FftCorrelation, EstimatesOfACaptureOfSubnormalsLieWithinTheirRadii) {
  // Levelled in a block (flushed), the loop and its searches see what the
  // history held: subnormals, and tiny values that the levelling lifts.
  mpc::ScopedFlushDenormals flush;
  const float tiny = std::numeric_limits<float>::denorm_min();
  const std::function<float(int32_t, std::mt19937&)> histories[] = {
      [tiny](int32_t, std::mt19937& rng) { return tiny * static_cast<float>(rng() % 4000); },
      [](int32_t i, std::mt19937& rng) { return (i / 3000) % 2 == 0 ? 1e-37f * noise(rng) : 0.5f * noise(rng); },
  };
  for (const auto& history : histories) {
    for (const kelvane::SearchKernels* kernels : kernelSets()) {
      auto engine = std::make_unique<kelvane::FreezeEngine>();
      engine->reset();
      std::mt19937 rng(3);
      for (int32_t i = 0; i < kelvane::kHistoryLength; ++i) frame_reference::writeHistory(*engine, history(i, rng));
      kelvane::LoopVoice& voice = engine->loopVoices[0];
      engine->capture(voice, *kernels);
      worstShareOfRadius(engine->loopSearch, voice.loopSamples, kernels->name);
      EXPECT_EQ(voice.startA, kLoopLength - LoopSearch::exactLag(voice.loopSamples, kelvane::kHeadASearch));
      EXPECT_EQ(voice.startB, kelvane::kHeadBEnd - LoopSearch::exactLag(voice.loopSamples, kelvane::kHeadBSearch));
    }
  }
}

TEST(FftCorrelation, KernelsOverflowNearTheFloatLimitWhereTheSearchScales) {
  // Fed directly, values of FLT_MAX / 4 overflow the forward transform: the
  // search never gives them to it as they are, and decides exactly.
  std::vector<float> big(N, std::numeric_limits<float>::max() / 4.0f), zero(N, 0.0f);
  for (const CorrelationKernels* set : transformSets()) {
    alignas(16) static float spectrum[kelvane::kSpectrumFloats];
    set->forward(big.data(), zero.data(), spectrum);
    bool nonFinite = false;
    for (float v : spectrum) nonFinite = nonFinite || !std::isfinite(v);
    EXPECT_TRUE(nonFinite) << set->name;
  }
  std::mt19937 rng(9);
  std::vector<float> loop(kLoopLength);
  for (float& s : loop) s = (rng() % 2 == 0 ? 1.0f : -1.0f) * (std::numeric_limits<float>::max() / 4.0f);
  for (const kelvane::SearchKernels* kernels : kernelSets()) {
    auto search = std::make_unique<LoopSearch>();
    search->setLoop(loop.data(), *kernels);
    EXPECT_EQ(search->bestLag(kelvane::kHeadASearch), LoopSearch::exactLag(loop.data(), kelvane::kHeadASearch))
        << kernels->name;
    EXPECT_EQ(search->bestLag(kelvane::kHeadBSearch), LoopSearch::exactLag(loop.data(), kelvane::kHeadBSearch))
        << kernels->name;
  }
}
