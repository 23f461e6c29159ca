// Kelvane's figures on this machine: the steady chain per frame, the block in
// which a freeze is captured, the worst block of a long run, the fast searches
// against their exact evaluation, and the size of one instance. Each time is
// also given as a ratio (real-time factor, fraction of a 128-frame block period
// at 44100 Hz, or speed-up over the exact search in the same run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/material.h"
#include "effect/kelvane.h"
#include "effect/voices/freeze_engine.h"
#include "effect/voices/pitch_voice.h"
#include "framework/host/effect_record.h"
#include "tests/support/frame_reference.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 128;
constexpr double kBlockPeriodNs = kBlock / kRate * 1e9;  // 2.902 ms
constexpr int kWarmBlocks = 130;  // more than a capture's 14000 samples

intptr_t benchHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// One instance driven through its effect record, as a host does.
struct Instance {
  Instance() {
    effect = mpc::openEffect(&mpc::createPluginInstance, &benchHost);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    effect->dispatcher(effect, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
  }
  ~Instance() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }
  void set(int32_t index, float normalized) { effect->setParameter(effect, index, normalized); }
  void block(const float* in) {
    float* inputs[2] = {const_cast<float*>(in), const_cast<float*>(in)};
    float* outputs[2] = {outL, outR};
    effect->processReplacing(effect, inputs, outputs, kBlock);
  }
  // The settings of the full chain, and a freeze pressed once the history
  // holds material (a freeze at the start would capture silence and leave the
  // pitch voices nothing to do).
  void fullChain(const float* in) {
    set(kelvane::kShimmer, 0.55f);
    set(kelvane::kSub, 0.45f);
    set(kelvane::kWidth, 1.0f);
    set(kelvane::kDuck, 0.6f);
    for (int b = 0; b < kWarmBlocks; ++b) block(in + b * kBlock);
    set(kelvane::kFreeze, 1.0f);
  }
  AEffect* effect;
  float outL[kBlock];
  float outR[kBlock];
};

using bench::material;

void reportChain(benchmark::State& state) {
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  state.counters["time_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void BM_IdleChain(benchmark::State& state) {
  Instance instance;
  const std::vector<float> in = material(kBlock * 512, 1);
  std::size_t b = 0;
  for (auto _ : state) {
    instance.block(in.data() + (b++ % 512) * kBlock);
    benchmark::DoNotOptimize(instance.outL[0]);
  }
  reportChain(state);
}
BENCHMARK(BM_IdleChain);

void BM_FullChain(benchmark::State& state) {
  Instance instance;
  const std::vector<float> in = material(kBlock * 512, 2);
  instance.fullChain(in.data());
  for (int b = kWarmBlocks; b < kWarmBlocks + 200; ++b) instance.block(in.data() + b * kBlock);  // past the capture
  std::size_t b = 0;
  for (auto _ : state) {
    instance.block(in.data() + (b++ % 512) * kBlock);
    benchmark::DoNotOptimize(instance.outL[0]);
  }
  reportChain(state);
}
BENCHMARK(BM_FullChain);

double nanosecondsOf(Instance& instance, const float* in) {
  const auto start = std::chrono::steady_clock::now();
  instance.block(in);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count();
}

// The processReplacing call in which a freeze engages, pressed on fresh
// material of one class each time, sorted.
std::vector<double> pressTimes(bench::MaterialClass which, int presses) {
  std::vector<double> times;
  Instance instance;
  instance.set(kelvane::kShimmer, 0.55f);
  instance.set(kelvane::kSub, 0.45f);
  for (int press = 0; press < presses; ++press) {
    const std::vector<float> in = material(which, kBlock * 140, 100u + static_cast<unsigned>(press));
    for (int b = 0; b < 130; ++b) instance.block(in.data() + b * kBlock);
    instance.set(kelvane::kFreeze, 1.0f);
    times.push_back(nanosecondsOf(instance, in.data() + 130 * kBlock));
    instance.set(kelvane::kFreeze, 0.0f);
    instance.block(in.data() + 131 * kBlock);
  }
  std::sort(times.begin(), times.end());
  return times;
}

void reportPresses(benchmark::State& state, const std::vector<double>& times) {
  const double median = times[times.size() / 2];
  const double worst = times.back();
  state.counters["median_us"] = median / 1e3;
  state.counters["worst_us"] = worst / 1e3;
  state.counters["median_of_period"] = median / kBlockPeriodNs;
  state.counters["worst_of_period"] = worst / kBlockPeriodNs;
}

// Many presses on tonal material: median and worst, as a fraction of the
// block period.
void BM_CaptureBlock(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) times = pressTimes(bench::MaterialClass::kTonal, 200);
  reportPresses(state, times);
}
BENCHMARK(BM_CaptureBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

// The capture block on each class of material the device figures cover
// (noise defeats pruning, a period of 12 makes many exact ties, silence and
// DC make every candidate alike).
void BM_CaptureBlockOnMaterial(benchmark::State& state) {
  const bench::MaterialInfo& info = bench::kMaterialClasses[state.range(0)];
  std::vector<double> times;
  for (auto _ : state) times = pressTimes(info.which, 24);
  state.SetLabel(info.name);
  reportPresses(state, times);
}
BENCHMARK(BM_CaptureBlockOnMaterial)
    ->DenseRange(0, sizeof bench::kMaterialClasses / sizeof bench::kMaterialClasses[0] - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The worst single block of the full chain over a long run (splices included).
void BM_WorstFullChainBlock(benchmark::State& state) {
  constexpr int kBlocks = 20000;  // about a minute of audio
  double worst = 0.0, total = 0.0;
  for (auto _ : state) {
    Instance instance;
    const std::vector<float> in = material(kBlock * 1024, 3);
    instance.fullChain(in.data());
    instance.block(in.data() + kWarmBlocks * kBlock);  // the capture is measured above
    worst = 0.0;
    total = 0.0;
    for (int b = kWarmBlocks + 1; b < kWarmBlocks + kBlocks; ++b) {
      const double ns = nanosecondsOf(instance, in.data() + (b % 1024) * kBlock);
      worst = std::max(worst, ns);
      total += ns;
    }
  }
  state.counters["worst_us"] = worst / 1e3;
  state.counters["worst_of_period"] = worst / kBlockPeriodNs;
  state.counters["mean_us"] = total / kBlocks / 1e3;
}
BENCHMARK(BM_WorstFullChainBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

double microsecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Both loop-point searches of a capture, fast and exact, on the same
// captured loops: median time per capture and the speed-up. The choices must
// agree or the benchmark fails.
void BM_LoopSearches(benchmark::State& state) {
  constexpr int kLoops = 48;
  constexpr kelvane::SpliceSearch kA = kelvane::kHeadASearch;
  constexpr kelvane::SpliceSearch kB = kelvane::kHeadBSearch;
  auto engine = std::make_unique<kelvane::FreezeEngine>();
  engine->reset();
  std::vector<std::vector<float>> loops;
  for (int l = 0; l < kLoops; ++l) {
    const std::vector<float> in = material(kelvane::kHistoryLength, 200u + static_cast<unsigned>(l));
    for (float x : in) frame_reference::writeHistory(*engine, x);
    engine->capture(engine->loopVoices[0]);
    loops.emplace_back(engine->loopVoices[0].loopSamples, engine->loopVoices[0].loopSamples + kelvane::kLoopLength);
  }
  auto search = std::make_unique<kelvane::LoopSearch>();
  std::vector<double> exact, fast;
  for (auto _ : state) {
    for (const std::vector<float>& loop : loops) {
      auto start = std::chrono::steady_clock::now();
      const int32_t la = kelvane::LoopSearch::exactLag(loop.data(), kA);
      const int32_t lb = kelvane::LoopSearch::exactLag(loop.data(), kB);
      exact.push_back(microsecondsSince(start));
      start = std::chrono::steady_clock::now();
      search->setLoop(loop.data(), kelvane::searchKernels());
      const int32_t fa = search->bestLag(kA);
      const int32_t fb = search->bestLag(kB);
      fast.push_back(microsecondsSince(start));
      if (fa != la || fb != lb) state.SkipWithError("fast and exact loop searches disagree");
    }
  }
  state.counters["exact_us"] = median(exact);
  state.counters["fast_us"] = median(fast);
  state.counters["speedup"] = median(exact) / median(fast);
  state.counters["fast_worst_us"] = *std::max_element(fast.begin(), fast.end());
}
BENCHMARK(BM_LoopSearches)->Iterations(3)->Unit(benchmark::kMillisecond);

// One pitch-voice splice search, fast and exact, at read delays around the
// splice point of each voice over varied material: median time per search and
// the speed-up. The choices must agree or the benchmark fails.
void BM_SpliceSearches(benchmark::State& state) {
  const float ratio = state.range(0) == 0 ? kelvane::kShimmerRatio : kelvane::kSubRatio;
  auto voice = std::make_unique<kelvane::PitchVoice>();
  voice->reset();
  voice->pitchRatio = ratio;
  const std::vector<float> in = material(kelvane::kDelayLineLength * 40, 300u);
  std::vector<double> exact, fast;
  for (auto _ : state) {
    for (std::size_t at = 0; at + kelvane::kDelayLineLength <= in.size(); at += kelvane::kDelayLineLength / 8) {
      for (std::size_t i = at; i < at + kelvane::kDelayLineLength / 8; ++i) {
        voice->writeIndex = (voice->writeIndex + 1) & kelvane::kDelayLineMask;
        voice->delayLine[voice->writeIndex] = in[i];
      }
      // What a splice compares at read delays around the splice point.
      const double readDelay = ratio >= 1.0f ? kelvane::kCatchUpDelay - static_cast<double>(at % 3)
                                             : kelvane::kFallBehindDelay + 0.5 * (at % 3);
      const kelvane::SpliceWindows windows = kelvane::spliceStart(ratio, readDelay).windows;
      auto start = std::chrono::steady_clock::now();
      const int32_t l = kelvane::PitchSearch(voice->delayLine, voice->writeIndex, windows).exactOffset();
      exact.push_back(microsecondsSince(start));
      start = std::chrono::steady_clock::now();
      const int32_t f = kelvane::PitchSearch(voice->delayLine, voice->writeIndex, windows).bestOffset();
      fast.push_back(microsecondsSince(start));
      if (f != l) state.SkipWithError("fast and exact splice searches disagree");
    }
  }
  state.SetLabel(ratio >= 1.0f ? "shimmer" : "sub");
  state.counters["exact_us"] = median(exact);
  state.counters["fast_us"] = median(fast);
  state.counters["speedup"] = median(exact) / median(fast);
  state.counters["fast_worst_us"] = *std::max_element(fast.begin(), fast.end());
}
BENCHMARK(BM_SpliceSearches)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_InstanceSize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sizeof(kelvane::Kelvane));
  state.counters["bytes"] = static_cast<double>(sizeof(kelvane::Kelvane));
}
BENCHMARK(BM_InstanceSize)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
