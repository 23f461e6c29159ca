// Small effects for tests that link the framework directly: they record what
// the framework asks of them.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/host/effect_record.h"
#include "framework/host/plugin.h"

namespace testing_effects {

struct PrepareCall {
  double sampleRate;
  int32_t maxBlockSize;
};

class CountingEffect : public mpc::Plugin {
 public:
  CountingEffect() {
    name = "Counting";
    vendor = "Tests";
    uniqueId = 0x54657374;
    version = 1;
  }
  void prepare(double rate, int32_t blockSize) override { prepares.push_back({rate, blockSize}); }
  void reset() override { ++resets; }
  void process(const mpc::BlockContext& context) override {
    ++processes;
    lastFrames = context.numFrames;
    lastTransport = context.transport;
    events.assign(context.events, context.events + context.numEvents);
    if (processHook) processHook(*this, context);
  }
  float outputTrim() override { return trim; }
  void parameterChanged(int32_t index, float plain) override { changes.push_back({index, plain}); }

  std::vector<PrepareCall> prepares;
  int resets = 0;
  int processes = 0;
  int32_t lastFrames = 0;
  mpc::Transport lastTransport;
  std::vector<mpc::MidiEvent> events;
  std::vector<std::pair<int32_t, float>> changes;
  float trim = 1.0f;
  void (*processHook)(CountingEffect&, const mpc::BlockContext&) = nullptr;
};

// Opens an instance of T through the same record code the plug-in uses.
template <typename T>
AEffect* openTestEffect(audioMasterCallback master) {
  return mpc::openEffect([]() -> mpc::Plugin* { return new T(); }, master);
}

template <typename T>
T& objectOf(AEffect* effect) {
  return *static_cast<T*>(static_cast<mpc::Plugin*>(effect->object));
}

}  // namespace testing_effects
