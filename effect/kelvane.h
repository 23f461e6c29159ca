// Kelvane: a stereo freeze effect.
#pragma once

#include <cstdint>

#include "effect/freeze_engine.h"
#include "effect/pitch_voice.h"
#include "effect/tone_filter.h"
#include "framework/base/plugin.h"

namespace kelvane {

// Parameter indices: hosts, programs and the signal path address parameters by index.
enum ParamIndex : int32_t {
  kMode = 0,
  kFreeze,
  kLevel,
  kDry,
  kFadeIn,
  kRelease,
  kFilter,
  kShimmer,
  kSub,
  kWidth,
  kDuck,
  kOut,
  kNumParams
};

constexpr int32_t kExpectedParamCount = 12;
static_assert(kNumParams == kExpectedParamCount, "parameter table and indices disagree");

// Every output sample is multiplied by this after process (about -3.1 dB).
constexpr float kOutputTrim = 0.69984f;

constexpr float kShimmerRatio = 2.0f;
constexpr float kSubRatio = 0.5f;

// The output stage: unchanged up to 0.9 in magnitude, then a tanh knee that
// never exceeds 1; NaN gives 0.
float softClip(float v);

class Kelvane : public mpc::Plugin {
 public:
  Kelvane();

  // Dispatcher thread (resume) or audio thread (start of a block).
  void prepare(double sampleRate, int32_t maxBlockSize) override;
  // Dispatcher thread (resume) or audio thread (start of a block). No allocation.
  void reset() override;
  // Audio thread. No allocation, lock, system call or exception.
  void process(const mpc::BlockContext& context) override;
  // Audio thread.
  float outputTrim() override { return kOutputTrim; }

  // Signal state: fixed members, nothing allocated while processing.
  float sampleRate = 44100.0f;
  float lastCutoff = -1.0f;  // -1 forces new coefficients at the next block
  float duckGain = 1.0f;  // 1 = dry not ducked
  ToneFilterCoefficients toneFilter;
  FreezeEngine freezeEngine;
  PitchVoice shimmerVoice;
  PitchVoice subVoice;
  ToneFilterState filterL;
  ToneFilterState filterR;
  // How many of the latest samples fed to the pitch voices were +0.0, up to the
  // line length: at the full length their lines hold only zeros (as after reset).
  int32_t silentRun = kDelayLineLength;
  // Block values kept while their inputs stay the same.
  float outGainDb = 0.0f;
  float outGainValue = 1.0f;
  bool outGainKnown = false;
  float duckCoeffRate = 0.0f;
  float duckCoeffValue = 0.0f;
  bool duckCoeffKnown = false;

 private:
  // Audio thread: plainValue, remembered while the normalized value stays.
  float blockValue(int32_t index);
  struct PlainCache {
    float normalized = 0.0f;
    float plain = 0.0f;
    bool known = false;
  };
  PlainCache plainCache[kNumParams];

  void declareParameters();
  void declarePrograms();
};

}  // namespace kelvane
