// Small effects for tests that link the framework directly: they record what
// the framework asks of them.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/base/plugin.h"
#include "framework/host/effect_record.h"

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

// Assigns the MPE roles, the lock switches and lock groups, which no shipped
// effect does: the MPE request, the MPE capability answers and the lock
// protection become reachable.
class MpeEffect : public CountingEffect {
 public:
  enum : int32_t { kEnabled, kUpperZone, kChannels, kBendRange, kLockA, kLockB, kGain, kNumParams };

  MpeEffect() {
    addParameter(switchParam("mpe", "MPE"));
    addParameter(switchParam("zone", "Upper Zone"));
    addParameter(intParam("channels", "Member Channels", 1.0f, 15.0f, 15.0f));
    addParameter(intParam("bend", "Bend Range", 0.0f, 96.0f, 48.0f));
    addParameter(switchParam("lockA", "Lock MPE"));
    addParameter(switchParam("lockB", "Lock B"));
    mpc::Param gain;
    gain.id = "gain";
    gain.name = "Gain";
    gain.defaultValue = 0.5f;
    addParameter(gain);
    mpeEnabledParam = kEnabled;
    mpeZoneParam = kUpperZone;
    mpeChannelsParam = kChannels;
    mpeBendRangeParam = kBendRange;
    lockSwitchA = kLockA;
    lockSwitchB = kLockB;
    // The MPE settings are protected while lock switch A is on.
    lockGroups = {1, 1, 1, 1, 0, 0, 0};
    addProgram("Lower Five", {{kEnabled, 1.0f}, {kUpperZone, 0.0f}, {kChannels, 5.0f}, {kBendRange, 2.0f},
                              {kGain, 0.25f}});
    changes.clear();
  }

  static mpc::Param switchParam(const char* id, const char* paramName) {
    mpc::Param p;
    p.id = id;
    p.name = paramName;
    p.kind = mpc::ParamKind::Bool;
    return p;
  }
  static mpc::Param intParam(const char* id, const char* paramName, float min, float max, float defaultValue) {
    mpc::Param p;
    p.id = id;
    p.name = paramName;
    p.kind = mpc::ParamKind::Int;
    p.min = min;
    p.max = max;
    p.defaultValue = defaultValue;
    return p;
  }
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
