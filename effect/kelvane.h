// Kelvane: a stereo freeze effect.
#pragma once

#include <cstdint>

#include "framework/host/plugin.h"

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

class Kelvane : public mpc::Plugin {
 public:
  Kelvane();

  void prepare(double sampleRate, int32_t maxBlockSize) override;
  void reset() override;
  void process(const mpc::BlockContext& context) override;
  float outputTrim() override { return kOutputTrim; }

 private:
  void declareParameters();
  void declarePrograms();

  float sampleRate = 44100.0f;
};

}  // namespace kelvane
