// The fast loop-point and splice searches choose exactly what the exact
// evaluations choose, first-wins ties included, over a table of signals with
// seeded variations (and with denormals flushed, as in a processing block),
// with every kernel set this processor can run: the baseline's and the wider
// one it was given at load (AVX2 or NEON), so that they all decide alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "effect/search/float_search.h"
#include "effect/search/loop_search.h"
#include "effect/search/pitch_search.h"
#include "effect/voices/freeze_engine.h"
#include "effect/voices/pitch_voice.h"
#include "framework/base/denormals.h"
#include "tests/support/frame_reference.h"

using kelvane::FreezeEngine;
using kelvane::kDelayLineLength;
using kelvane::kDelayLineMask;
using kelvane::kHeadASearch;
using kelvane::kHeadBSearch;
using kelvane::kHistoryLength;
using kelvane::kLoopLength;
using kelvane::LoopSearch;
using kelvane::PitchSearch;
using kelvane::PitchVoice;
using kelvane::SpliceWindows;

namespace {

constexpr int kSeeds = 4;

// The kernel sets this processor runs: the baseline, and the chosen one when
// it differs.
std::vector<const kelvane::SearchKernels*> kernelSets() {
  std::vector<const kelvane::SearchKernels*> sets{&kelvane::baselineKernels()};
  if (&kelvane::searchKernels() != sets[0]) sets.push_back(&kelvane::searchKernels());
  return sets;
}

// One signal of the table: sample i of a stretch, for a seeded variation.
struct Signal {
  const char* name;
  std::function<float(long i, std::mt19937& rng, float a, int period)> sample;
};

float sine(long i, int period, float a) {
  return a * static_cast<float>(std::sin(6.283185307179586 * static_cast<double>(i) / period));
}

float noise(std::mt19937& rng) { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); }

const Signal kSignals[] = {
    {"silence", [](long, std::mt19937&, float, int) { return 0.0f; }},
    {"constant", [](long, std::mt19937&, float a, int) { return a; }},
    {"sine", [](long i, std::mt19937&, float a, int period) { return sine(i, period, a); }},
    {"long sine", [](long i, std::mt19937&, float a, int period) { return sine(i, period * 23 + 1000, a); }},
    {"sine plus noise",
     [](long i, std::mt19937& rng, float a, int period) { return sine(i, period, a) + 0.05f * a * noise(rng); }},
    {"noise", [](long, std::mt19937& rng, float a, int) { return a * noise(rng); }},
    {"loud burst",
     [](long i, std::mt19937& rng, float a, int period) {
       return (i / 1500) % 5 == period % 5 ? 40.0f * a * noise(rng) : 0.001f * a * noise(rng);
     }},
    {"exact repeats",
     [](long i, std::mt19937&, float a, int period) {
       // A fixed pseudo-random pattern repeated sample for sample.
       uint32_t x = static_cast<uint32_t>(i % (period * 7 + 13)) * 2654435761u;
       x ^= x >> 15;
       return a * (static_cast<float>(x % 2001) / 1000.0f - 1.0f);
     }},
    {"quiet then loud",  // levelling lifts the quiet part, then the peak limit scales it all
     [](long i, std::mt19937& rng, float a, int period) {
       return (i % 16384) < 9000 ? 0.01f * sine(i, period, a) : 3.0f * a * noise(rng);
     }},
    {"tiny", [](long i, std::mt19937& rng, float a, int period) { return 1e-30f * (sine(i, period, a) + noise(rng)); }},
    {"denormal",
     [](long i, std::mt19937& rng, float, int period) {
       return std::numeric_limits<float>::denorm_min() * static_cast<float>((i % period) + (rng() % 3));
     }},
    {"sparse clicks",
     [](long i, std::mt19937&, float a, int period) { return i % (period * 4 + 7) == 0 ? a : 0.0f; }},
    // A square of period 12: every window equals many others, exact ties everywhere.
    {"square of period 12", [](long i, std::mt19937&, float a, int) { return i % 12 < 6 ? a : -a; }},
    {"noise bursts 100:1",
     [](long i, std::mt19937& rng, float a, int period) {
       return ((i + 97 * period) / 2500) % 2 == 0 ? a * noise(rng) : 0.01f * a * noise(rng);
     }},
};

struct Variation {
  float amplitude;
  int period;
  unsigned seed;
};

Variation variation(unsigned seed) {
  std::mt19937 rng(seed * 7919u + 17u);
  const int periods[] = {12, 100, 441, 2000};
  return {std::uniform_real_distribution<float>(0.05f, 1.0f)(rng), periods[seed % 4], seed};
}

std::vector<float> stretch(const Signal& signal, const Variation& v, std::size_t length, long offset) {
  std::mt19937 rng(v.seed);
  std::vector<float> x(length);
  for (std::size_t i = 0; i < length; ++i) x[i] = signal.sample(offset + static_cast<long>(i), rng, v.amplitude, v.period);
  return x;
}

struct EngineBox {
  EngineBox() : e(std::make_unique<FreezeEngine>()) { e->reset(); }
  std::unique_ptr<FreezeEngine> e;
};

void expectSameLags(const float* loop, const std::string& what) {
  const int32_t exactA = LoopSearch::exactLag(loop, kHeadASearch);
  const int32_t exactB = LoopSearch::exactLag(loop, kHeadBSearch);
  for (const kelvane::SearchKernels* kernels : kernelSets()) {
    auto search = std::make_unique<LoopSearch>();
    search->setLoop(loop, *kernels);
    EXPECT_EQ(search->bestLag(kHeadASearch), exactA) << what << ", search A, " << kernels->name;
    EXPECT_EQ(search->bestLag(kHeadBSearch), exactB) << what << ", search B, " << kernels->name;
  }
}

}  // namespace

TEST(SearchEquivalence, FloatPassStaysWithinTheDepthItClaims) {
  // Every kernel set (the baseline and the one this processor runs) against
  // compensated sums of the exact products, on values of very different sizes.
  auto exactSum = [](const float* a, const float* b, int32_t length, double& sumOfMagnitudes) {
    double sum = 0.0, compensation = 0.0;
    sumOfMagnitudes = 0.0;
    for (int32_t k = 0; k < length; ++k) {
      const double p = static_cast<double>(a[k]) * b[k];
      const double t = sum + p;
      compensation += std::fabs(sum) >= std::fabs(p) ? (sum - t) + p : (p - t) + sum;
      sum = t;
      sumOfMagnitudes += std::fabs(p);
    }
    return sum + compensation;
  };
  for (const kelvane::SearchKernels* kernels : kernelSets()) {
    SCOPED_TRACE(kernels->name);
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
      const int32_t length = kelvane::kFloatPassLanes * (1 + static_cast<int32_t>(rng() % 64));
      std::vector<float> ref(length), line(length + 40);
      for (float& x : ref) x = noise(rng) * std::ldexp(1.0f, static_cast<int>(rng() % 40) - 20);
      for (float& x : line) x = noise(rng) * std::ldexp(1.0f, static_cast<int>(rng() % 40) - 20);
      double four[4];
      float sums[32];
      float sliding[32];
      const float* c[4] = {line.data(), line.data() + 3, line.data() + 5, line.data() + 8};
      kernels->crossFloat4(ref.data(), c[0], c[1], c[2], c[3], length, four);
      std::vector<float> wide(length + 32);
      for (float& x : wide) x = noise(rng);
      kernels->slidingCross32(ref.data(), wide.data(), length, nullptr, sums, sliding, 1);
      for (int32_t k = 0; k < 4; ++k) {
        double magnitudes;
        const double exact = exactSum(ref.data(), c[k], length, magnitudes);
        const double bound =
            2.0 * (length / kelvane::kFloatPassLanes + kelvane::kFloatPassExtraDepth) * 0x1p-24 * magnitudes;
        EXPECT_LE(std::fabs(four[k] - exact), bound) << "length " << length;
      }
      for (int32_t k = 0; k < 32; ++k) {
        double magnitudes;
        const double exact = exactSum(ref.data(), wide.data() + 31 - k, length, magnitudes);
        const double bound = 2.0 * kelvane::slidingCrossDepth(length) * 0x1p-24 * magnitudes;
        EXPECT_LE(std::fabs(sliding[k] - exact), bound) << "length " << length << " candidate " << k;
      }
    }
  }
}

TEST(SearchEquivalence, LoopSearchesOnRawLoopsChooseTheExactLags) {
  for (const Signal& signal : kSignals) {
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
      const Variation v = variation(seed);
      const std::vector<float> loop = stretch(signal, v, kLoopLength, 0);
      expectSameLags(loop.data(), std::string(signal.name) + " seed " + std::to_string(seed));
    }
  }
}

TEST(SearchEquivalence, CapturesLevelAndSpliceAsTheLiteralEvaluations) {
  // Through the capture, with every kernel set: the loop bit for bit as the
  // literal levelling gives it (and split into the searches' phases), and the
  // lags the exact searches choose on it; the history ring wrapped at a
  // seeded position (seeds 1 and 2 wrap it inside a group of four); once
  // more with denormals flushed, as in a processing block.
  std::vector<Signal> signals(std::begin(kSignals), std::end(kSignals));
  // A square of 1 + 2^-12 over 512 is halfway between two floats, and the
  // squares of 2^-27 vanish beside it when the sum in order meets it first:
  // the block sums' combination, which keeps them, lands on the other side,
  // and the levelling has to take the window's sum in order.
  signals.push_back({"a window's level on a rounding tie", [](long i, std::mt19937&, float, int) {
                       return (i - (kHistoryLength - kLoopLength)) % 512 == 0 ? 1.0f + 0x1p-12f : 0x1p-27f;
                     }});
  // Stretches at the history's limit, of subnormals and of tiny normals, not
  // in step with the level blocks: the gain glides between its limits
  // across blocks, the products reach the largest floats, and the peak limit
  // takes the small ones down into and below the subnormals.
  signals.push_back({"the history's limit beside subnormals", [](long i, std::mt19937& rng, float, int period) {
                       switch ((i / (700 + period)) % 3) {
                         case 0: return kelvane::kHistoryLimit * noise(rng);
                         case 1: return std::numeric_limits<float>::denorm_min() * static_cast<float>(i % 7);
                         default: return 1e-30f * noise(rng);
                       }
                     }});
  for (const Signal& signal : signals) {
    for (unsigned round = 0; round <= kSeeds; ++round) {
      const bool flushed = round == kSeeds;
      std::optional<mpc::ScopedFlushDenormals> flush;
      if (flushed) flush.emplace();
      const unsigned seed = flushed ? 1 : round;
      const Variation v = variation(seed);
      const std::vector<float> input = stretch(signal, v, kHistoryLength, 0);
      for (const kelvane::SearchKernels* kernels : kernelSets()) {
        const std::string what = std::string(signal.name) + " seed " + std::to_string(seed) +
                                 (flushed ? " flushed, " : ", ") + kernels->name;
        EngineBox box;
        FreezeEngine& engine = *box.e;
        engine.writeIndex = static_cast<int32_t>(seed * 5003u % kHistoryLength);
        for (float x : input) frame_reference::writeHistory(engine, x);
        std::vector<float> literal(kLoopLength);
        frame_reference::levelledLoop(engine, literal.data());
        kelvane::LoopVoice& voice = engine.loopVoices[0];
        engine.capture(voice, *kernels);
        int32_t wrong = 0;
        for (int32_t k = 0; k < kLoopLength; ++k) {
          const float phase = engine.loopSearch.phase(k % 4)[k / 4];
          wrong += std::memcmp(&voice.loopSamples[k], &literal[k], sizeof(float)) != 0 ||
                   std::memcmp(&phase, &literal[k], sizeof(float)) != 0;
        }
        EXPECT_EQ(wrong, 0) << what << ": samples levelled otherwise";
        EXPECT_EQ(voice.startA, kLoopLength - LoopSearch::exactLag(literal.data(), kHeadASearch)) << what;
        EXPECT_EQ(voice.startB, kelvane::kHeadBEnd - LoopSearch::exactLag(literal.data(), kHeadBSearch)) << what;
      }
    }
  }
}

TEST(SearchEquivalence, LoopSearchTiesAndUnusableValues) {
  struct Case {
    const char* name;
    std::function<void(std::vector<float>&)> make;
  };
  const Case cases[] = {
      // Two windows that both match the reference exactly: the earlier lag wins.
      {"two exact matches",
       [](std::vector<float>& x) {
         std::mt19937 rng(3);
         for (float& s : x) s = noise(rng);
         for (int lag : {8001, 10500}) {
           for (int k = 0; k < 2048; ++k) x[11952 - lag + k] = x[11952 + k];
         }
       }},
      // The same with one sample of either copy one ulp away: a near-tie
      // that the float64 sums may or may not tell apart.
      {"one-ulp near-tie, the earlier copy nudged",
       [](std::vector<float>& x) {
         std::mt19937 rng(3);
         for (float& s : x) s = noise(rng);
         for (int lag : {8001, 10500}) {
           for (int k = 0; k < 2048; ++k) x[11952 - lag + k] = x[11952 + k];
         }
         x[11952 - 10500 + 400] = std::nextafter(x[11952 - 10500 + 400], 2.0f);
       }},
      {"one-ulp near-tie, the later copy nudged",
       [](std::vector<float>& x) {
         std::mt19937 rng(3);
         for (float& s : x) s = noise(rng);
         for (int lag : {8001, 10500}) {
           for (int k = 0; k < 2048; ++k) x[11952 - lag + k] = x[11952 + k];
         }
         x[11952 - 8001 + 400] = std::nextafter(x[11952 - 8001 + 400], -2.0f);
       }},
      {"constant with one step",
       [](std::vector<float>& x) {
         for (std::size_t i = 0; i < x.size(); ++i) x[i] = i < 5000 ? 0.25f : 0.5f;
       }},
      {"huge values", [](std::vector<float>& x) {
         std::mt19937 rng(4);
         for (float& s : x) s = 1e30f * noise(rng);
       }},
      {"values near the float limit", [](std::vector<float>& x) {
         std::mt19937 rng(4);
         for (float& s : x) s = (std::numeric_limits<float>::max() / 4.0f) * noise(rng);
       }},
      {"a NaN", [](std::vector<float>& x) {
         std::mt19937 rng(5);
         for (float& s : x) s = noise(rng);
         x[7000] = std::nanf("");
       }},
      {"an infinity", [](std::vector<float>& x) {
         std::mt19937 rng(6);
         for (float& s : x) s = noise(rng);
         x[3001] = std::numeric_limits<float>::infinity();
       }},
      {"negative zeros", [](std::vector<float>& x) {
         for (std::size_t i = 0; i < x.size(); ++i) x[i] = i % 3 == 0 ? -0.0f : 0.0f;
       }},
  };
  for (const Case& c : cases) {
    std::vector<float> loop(kLoopLength, 0.0f);
    c.make(loop);
    expectSameLags(loop.data(), c.name);
  }
}

TEST(SearchEquivalence, LoopSearchesAgreeWithDenormalsFlushed) {
  mpc::ScopedFlushDenormals flush;
  for (const Signal& signal : kSignals) {
    const Variation v = variation(1);
    const std::vector<float> loop = stretch(signal, v, kLoopLength, 0);
    expectSameLags(loop.data(), std::string(signal.name) + " flushed");
  }
}

namespace {

SpliceWindows windowsAt(float ratio, double readDelay) { return kelvane::spliceStart(ratio, readDelay).windows; }

int32_t exactOffset(const PitchVoice& voice, const SpliceWindows& windows) {
  return PitchSearch(voice.delayLine, voice.writeIndex, windows).exactOffset();
}

// The fast search's choice with every kernel set, or -1000 when two sets disagree.
int32_t fastOffset(const PitchVoice& voice, const SpliceWindows& windows) {
  int32_t choice = 0;
  bool first = true;
  for (const kelvane::SearchKernels* kernels : kernelSets()) {
    const int32_t offset = PitchSearch(voice.delayLine, voice.writeIndex, windows, kernels).bestOffset();
    if (!first && offset != choice) return -1000;
    choice = offset;
    first = false;
  }
  return choice;
}

std::unique_ptr<PitchVoice> voiceWith(const Signal& signal, const Variation& v, float ratio) {
  auto voice = std::make_unique<PitchVoice>();
  voice->reset();
  voice->pitchRatio = ratio;
  // A seeded write position, so that the compared stretches wrap the line.
  voice->writeIndex = static_cast<int32_t>((v.seed * 2654435761u) & kDelayLineMask);
  std::mt19937 rng(v.seed);
  for (int i = 0; i < kDelayLineLength; ++i) {
    voice->delayLine[(voice->writeIndex + 1 + i) & kDelayLineMask] = signal.sample(i, rng, v.amplitude, v.period);
  }
  return voice;
}

}  // namespace

TEST(SearchEquivalence, SpliceSearchesChooseTheExactOffsets) {
  struct Voice {
    float ratio;
    double delays[4];  // read delays around the splice point
  };
  constexpr double kFast = kelvane::kCatchUpDelay;
  constexpr double kSlow = kelvane::kFallBehindDelay;
  const Voice voices[] = {{2.0f, {kFast, kFast - 1.0, kFast - 2.0, kFast - 20.0}},
                          {0.5f, {kSlow, kSlow + 0.5, kSlow + 1.0, kSlow + 56.5}}};
  for (const Voice& kind : voices) {
    for (const Signal& signal : kSignals) {
      for (unsigned seed = 0; seed < kSeeds; ++seed) {
        const Variation v = variation(seed);
        auto voice = voiceWith(signal, v, kind.ratio);
        for (double delay : kind.delays) {
          const SpliceWindows a = windowsAt(kind.ratio, delay);
          EXPECT_EQ(fastOffset(*voice, a), exactOffset(*voice, a))
              << signal.name << " ratio " << kind.ratio << " seed " << seed << " delay " << delay;
        }
      }
    }
  }
}

TEST(SearchEquivalence, SpliceSearchEdgesOfTheCandidateRangeAndOfTheBound) {
  struct Case {
    const char* name;
    SpliceWindows args;
  };
  const Case cases[] = {
      {"most candidates too close to the input", {-200, 1650, 200}},
      {"most candidates too far behind", {7800, 360, 320}},
      {"no candidate in range", {9000, 400, 320}},
      {"the longest comparison searched fast", {1500, 900, 800}},
      {"a longer one, searched exactly", {1500, 900, 900}},
      {"a short one", {1100, 104, 64}},
  };
  for (const Case& c : cases) {
    for (const Signal& signal : kSignals) {
      auto voice = voiceWith(signal, variation(2), 2.0f);
      EXPECT_EQ(fastOffset(*voice, c.args), exactOffset(*voice, c.args))
          << c.name << ", " << signal.name;
    }
  }
  // Only the reference silent, only the candidates silent, a NaN, an overflow.
  auto voice = voiceWith(kSignals[5], variation(1), 2.0f);
  const SpliceWindows a = windowsAt(2.0f, 360.0);
  const int32_t w = voice->writeIndex;
  std::vector<float> saved(voice->delayLine, voice->delayLine + kDelayLineLength);
  const std::function<void()> edits[] = {
      [&] { for (int j = 0; j < a.n; ++j) voice->delayLine[(w - a.dInt + j) & kDelayLineMask] = 0.0f; },
      [&] { for (int j = 0; j < 1400; ++j) voice->delayLine[(w - a.baseInt - 340 + j) & kDelayLineMask] = 0.0f; },
      [&] { voice->delayLine[(w - a.baseInt + 10) & kDelayLineMask] = std::nanf(""); },
      [&] { for (float& s : voice->delayLine) s *= 3e37f; },
  };
  for (const auto& edit : edits) {
    std::copy(saved.begin(), saved.end(), voice->delayLine);
    edit();
    EXPECT_EQ(fastOffset(*voice, a), exactOffset(*voice, a));
  }
}

TEST(SearchEquivalence, SpliceSearchTiesAndNearTiesAtEqualPenalties) {
  // A pattern repeating every 48 samples, searched so that offsets -24 and +24
  // (equal penalties) both play in phase with the reference: an exact tie, which
  // the earlier offset wins, or, with one sample of the +24 window nudged, a
  // near-tie that the float32 scores may or may not tell apart.
  constexpr int32_t kPeriod = 48;
  const SpliceWindows a{360 + 1032, 360, 320};
  for (unsigned seed = 0; seed < 6; ++seed) {
    std::mt19937 rng(seed);
    float pattern[kPeriod];
    for (float& p : pattern) p = noise(rng);
    for (int nudge = -1; nudge <= 24; ++nudge) {
      auto voice = std::make_unique<PitchVoice>();
      voice->reset();
      voice->writeIndex = static_cast<int32_t>(seed * 977u) & kDelayLineMask;
      // Periodic in the distance behind the write position, which the windows use.
      for (int32_t t = 0; t < kDelayLineLength; ++t) {
        voice->delayLine[(voice->writeIndex - t) & kDelayLineMask] = pattern[t % kPeriod];
      }
      if (nudge >= 0) {
        // Sample j = 2 of the +24 window, in no other window near the nominal jump.
        float& s = voice->delayLine[(voice->writeIndex - (a.baseInt + 24) + 2) & kDelayLineMask];
        s *= 1.0f + (nudge % 2 == 0 ? 1.0f : -1.0f) * std::ldexp(1.0f, -1 - nudge);
      }
      EXPECT_EQ(fastOffset(*voice, a), exactOffset(*voice, a))
          << "seed " << seed << " nudge " << nudge;
      if (nudge < 0) {
        EXPECT_EQ(exactOffset(*voice, a), -24);
      }
    }
  }
}

TEST(SearchEquivalence, SpliceSearchOnCandidatesThatRepeatWithAShortPeriod) {
  // The compared samples of every candidate window repeat with a period of a
  // few samples (one for DC, six for the square of period 12) up to and past
  // the longest the search lets the first candidates serve for the rest; then
  // with one sample off the period at the start, in the first 64 and at the
  // very end of what the windows cover.
  const SpliceWindows a = windowsAt(2.0f, kelvane::kCatchUpDelay);
  const int32_t covered = (kelvane::kSearchCandidates - 1) + (a.n + 1) / 2;
  for (const int32_t period : {1, 2, 6, 31, 32, 33}) {
    for (const int32_t off : {-1, 0, 40, covered - 1}) {
      std::mt19937 rng(static_cast<unsigned>(period * 100 + off + 1));
      auto voice = std::make_unique<PitchVoice>();
      voice->reset();
      voice->writeIndex = 3000;
      for (float& sample : voice->delayLine) sample = noise(rng);
      std::vector<float> pattern(static_cast<std::size_t>(period));
      for (float& p : pattern) p = noise(rng);
      const int32_t start = voice->writeIndex - a.baseInt - kelvane::kSearchRadius;
      for (int32_t t = 0; t < covered; ++t) {
        voice->delayLine[(start + 2 * t) & kDelayLineMask] = pattern[static_cast<std::size_t>(t % period)];
      }
      if (off >= 0) voice->delayLine[(start + 2 * off) & kDelayLineMask] *= 0.5f;
      EXPECT_EQ(fastOffset(*voice, a), exactOffset(*voice, a)) << "period " << period << " off at " << off;
    }
  }
}

TEST(SearchEquivalence, SilentLineSplicesWhereTheExactSearchDoes) {
  // Over every candidate range, from none valid through all valid to none.
  auto voice = std::make_unique<PitchVoice>();
  voice->reset();
  for (int32_t n : {64, 200, 320, 800}) {
    for (int32_t baseInt = -500; baseInt <= 8300; baseInt += 7) {
      EXPECT_EQ(PitchSearch::silentOffset({baseInt, 360, n}), exactOffset(*voice, {baseInt, 360, n}))
          << "baseInt " << baseInt << " n " << n;
    }
  }
}

TEST(SearchEquivalence, QuietSpliceWindowsWhereTheExactSearchDoes) {
  // Quiet enough that the penalty alone decides, just short of it, beyond
  // (the whole search), and where the correlations begin to decide, over
  // candidate ranges with offset 0 valid and with every candidate on one
  // side of it.
  const float kLevels[] = {1e-20f, 0x1p-33f, 0x1.fffffcp-33f, 0x1p-32f, 0x1p-31f, 0x1p-20f, 0x1p-16f, 0x1p-12f};
  for (float level : kLevels) {
    for (float ratio : {2.0f, 0.5f}) {
      for (const Signal& signal : kSignals) {
        Variation v = variation(2);
        v.amplitude = level;
        auto voice = voiceWith(signal, v, ratio);
        const SpliceWindows nominal =
            windowsAt(ratio, ratio >= 1.0f ? kelvane::kCatchUpDelay : kelvane::kFallBehindDelay);
        for (const SpliceWindows& a : {nominal, SpliceWindows{-200, 1650, 200}, SpliceWindows{7800, 360, 320}}) {
          EXPECT_EQ(fastOffset(*voice, a), exactOffset(*voice, a))
              << signal.name << " level " << level << " ratio " << ratio << " baseInt " << a.baseInt;
        }
      }
    }
  }
}

TEST(SearchEquivalence, SpliceSearchesAgreeWithDenormalsFlushed) {
  mpc::ScopedFlushDenormals flush;
  for (float ratio : {2.0f, 0.5f}) {
    for (const Signal& signal : kSignals) {
      auto voice = voiceWith(signal, variation(3), ratio);
      const SpliceWindows a = windowsAt(ratio, ratio >= 1.0f ? kelvane::kCatchUpDelay : kelvane::kFallBehindDelay);
      EXPECT_EQ(fastOffset(*voice, a), exactOffset(*voice, a))
          << signal.name << " ratio " << ratio;
    }
  }
}

// The splices the columns taken ahead are tried on: one of each voice.
struct AheadKind {
  float ratio;
  double delay;
  int32_t frames;  // from the aim to the splice
};
const AheadKind kAheadKinds[] = {{2.0f, kelvane::kCatchUpDelay, 700}, {0.5f, kelvane::kFallBehindDelay, 1300}};

TEST(SearchEquivalence, SpliceColumnsTakenAheadGiveTheExactOffsets) {
  // A splice aimed at from frames before it, its float-pass columns taken as
  // the line fills in steps of each size, on material that changes while
  // they come, searched at its frame: the exact choice, with every kernel
  // set. Also where the columns were cleared, and where the search is not
  // the splice aimed at; then the columns must go unused.
  enum class Change { kNone, kCleared, kOtherWindows, kOtherPosition };
  const Change changes[] = {Change::kNone, Change::kCleared, Change::kOtherWindows, Change::kOtherPosition};
  const int32_t steps[] = {1, 7, 37, 128, 1000, 4096};
  const int signals[] = {1, 4, 5, 6, 12, 13};  // constant, sine plus noise, noise, burst, square, bursts 100:1
  for (const kelvane::SearchKernels* kernels : kernelSets()) {
    for (const AheadKind& kind : kAheadKinds) {
      const SpliceWindows windows = windowsAt(kind.ratio, kind.delay);
      for (const int s : signals) {
        const Signal& signal = kSignals[s];
        const Variation v = variation(static_cast<unsigned>(s));
        std::vector<float> x = stretch(signal, v, kDelayLineLength + kind.frames, 0);
        // Another material from half-way between the aim and the splice.
        const std::vector<float> other = stretch(kSignals[(s + 3) % std::size(kSignals)], v, x.size(), 0);
        std::copy(other.begin() + kDelayLineLength + kind.frames / 2, other.end(),
                  x.begin() + kDelayLineLength + kind.frames / 2);
        for (const int32_t step : steps) {
          for (const Change change : changes) {
            auto line = std::make_unique<float[]>(kDelayLineLength);
            const int32_t start = static_cast<int32_t>((v.seed * 40503u) & kDelayLineMask);
            auto write = [&](int32_t from, int32_t to) {
              for (int32_t i = from; i < to; ++i) line[(start + i) & kDelayLineMask] = x[i];
            };
            write(0, kDelayLineLength);
            const int32_t w = (start + kDelayLineLength - 1 + kind.frames) & kDelayLineMask;
            auto ahead = std::make_unique<kelvane::SpliceAhead>();
            ahead->aim(*kernels, w, windows, kind.frames);
            int32_t written = kDelayLineLength;
            const int32_t splice = kDelayLineLength + kind.frames;
            while (written + step < splice) {
              write(written, written + step);
              written += step;
              ahead->advance(line.get(), step);
            }
            write(written, splice);
            if (step <= 128) {
              EXPECT_GT(ahead->columnsTaken(), 0) << kernels->name << " step " << step;
            }
            SpliceWindows searched = windows;
            int32_t at = w;
            if (change == Change::kCleared) {
              // As a reset does, which also empties the line.
              ahead->clear();
              for (int32_t t = 0; t < kDelayLineLength; ++t) line[t] = 0.0f;
            }
            if (change == Change::kOtherWindows) searched.n -= 2;
            if (change == Change::kOtherPosition) at = (w - 2) & kDelayLineMask;
            const int32_t exact = PitchSearch(line.get(), at, searched).exactOffset();
            const int32_t fast = PitchSearch(line.get(), at, searched, kernels, ahead.get()).bestOffset();
            EXPECT_EQ(fast, exact) << kernels->name << ", " << signal.name << " ratio " << kind.ratio << " step "
                                   << step << " change " << static_cast<int>(change);
          }
        }
      }
    }
  }
}

TEST(SearchEquivalence, SpliceColumnsTakenAheadOnASpanThatRepeatsForAWhile) {
  // The span the splice compares repeats (DC, the square of period 12, a
  // period of 64 frames, 32 compared samples) up to span sample cut and is
  // noise from there, or the other way round, written in steps of each size:
  // the period is lost before the first columns are taken, between two
  // steps, in the columns left to the search, or at its very last sample.
  const int32_t steps[] = {1, 7, 37, 128, 1000};
  for (const kelvane::SearchKernels* kernels : kernelSets()) {
    for (const AheadKind& kind : kAheadKinds) {
      const SpliceWindows windows = windowsAt(kind.ratio, kind.delay);
      const int32_t covered = (kelvane::kSearchCandidates - 1) + (windows.n + 1) / 2;
      const int32_t lanes = kelvane::kFloatPassLanes;
      const int32_t padded = (kelvane::kSearchCandidates - 1) + ((windows.n + 1) / 2 + lanes - 1) / lanes * lanes;
      const int32_t splice = kDelayLineLength + kind.frames;
      for (const int32_t frames : {1, 12, 64}) {
        for (const int32_t cut : {200, 420, covered - 3, padded - 1}) {
          for (const bool repeatsFirst : {true, false}) {
            std::mt19937 rng(static_cast<unsigned>(frames * 1000 + cut));
            std::vector<float> pattern(static_cast<std::size_t>(frames));
            for (float& p : pattern) p = noise(rng);
            // Written i-th, a sample is splice - 1 - i frames old at the
            // splice; span sample t is baseInt + 340 - 2 t old.
            const int32_t cutAge = windows.baseInt + kelvane::kSearchRadius - 2 * cut;
            std::vector<float> x(static_cast<std::size_t>(splice));
            for (int32_t i = 0; i < splice; ++i) {
              const int32_t age = splice - 1 - i;
              const bool periodic = (age > cutAge) == repeatsFirst;
              x[static_cast<std::size_t>(i)] = periodic ? pattern[static_cast<std::size_t>(age % frames)] : noise(rng);
            }
            for (const int32_t step : steps) {
              auto line = std::make_unique<float[]>(kDelayLineLength);
              const int32_t start = 777;
              auto write = [&](int32_t from, int32_t to) {
                for (int32_t i = from; i < to; ++i) line[(start + i) & kDelayLineMask] = x[i];
              };
              write(0, kDelayLineLength);
              const int32_t w = (start + splice - 1) & kDelayLineMask;
              auto ahead = std::make_unique<kelvane::SpliceAhead>();
              ahead->aim(*kernels, w, windows, kind.frames);
              int32_t written = kDelayLineLength;
              while (written + step < splice) {
                write(written, written + step);
                written += step;
                ahead->advance(line.get(), step);
              }
              write(written, splice);
              const int32_t exact = PitchSearch(line.get(), w, windows).exactOffset();
              const int32_t fast = PitchSearch(line.get(), w, windows, kernels, ahead.get()).bestOffset();
              EXPECT_EQ(fast, exact) << kernels->name << " ratio " << kind.ratio << " period " << frames << " cut "
                                     << cut << (repeatsFirst ? " repeating first" : " noise first") << " step "
                                     << step;
            }
          }
        }
      }
    }
  }
}
