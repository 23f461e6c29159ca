// The incoming MIDI queue and the MPE settings, which live in parameters.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/base/plugin.h"

namespace mpc {
namespace {

uint8_t messageSize(uint8_t status) {
  if (status >= 0xF0) {
    if (status == 0xF2) return 3;                   // song position
    if (status == 0xF1 || status == 0xF3) return 2;  // time code quarter frame, song select
    return 1;
  }
  if (status >= 0xC0 && status <= 0xDF) return 2;  // program change, channel pressure
  return 3;                                         // also running-status data bytes
}

// Halves away from zero, and defined for any float.
int32_t roundToInt32(float value) {
  const float rounded = roundf(value);
  if (!(rounded > -2147483648.0f)) return std::isnan(rounded) ? 0 : INT32_MIN;
  if (!(rounded < 2147483648.0f)) return INT32_MAX;
  return static_cast<int32_t>(rounded);
}

}  // namespace

// Dispatcher thread, between blocks. Constant time.
bool Plugin::queueMidiEvent(int32_t offset, const uint8_t* bytes) {
  if (midiInCount >= kMidiQueueSize) return false;
  MidiEvent& queued = midiIn[static_cast<std::size_t>(midiInCount++)];
  queued.offset = offset < 0 ? 0 : offset;
  for (int b = 0; b < 3; ++b) queued.data[b] = bytes[b];
  queued.size = messageSize(queued.data[0]);
  return true;
}

// Dispatcher thread.
MpeSettings Plugin::readMpeSettings() const {
  MpeSettings s;
  if (mpeEnabledParam < 0) return s;
  // A role that names no parameter keeps the default of its field.
  if (isValidParam(mpeEnabledParam)) s.enabled = plainValue(mpeEnabledParam) >= 0.5f;
  if (isValidParam(mpeZoneParam)) s.upperZone = roundToInt32(plainValue(mpeZoneParam)) == 1;
  if (isValidParam(mpeChannelsParam)) s.memberChannels = roundToInt32(plainValue(mpeChannelsParam));
  if (isValidParam(mpeBendRangeParam)) s.pitchBendRange = roundToInt32(plainValue(mpeBendRangeParam));
  return s;
}

// Dispatcher thread.
void Plugin::writeMpeSettings(const MpeSettings& settings) {
  if (mpeEnabledParam < 0) return;
  applyPlainValue(mpeEnabledParam, settings.enabled ? 1.0f : 0.0f);
  applyPlainValue(mpeZoneParam, settings.upperZone ? 1.0f : 0.0f);
  applyPlainValue(mpeChannelsParam,
                  static_cast<float>(std::clamp(settings.memberChannels, kMinMemberChannels, kMaxMemberChannels)));
  applyPlainValue(mpeBendRangeParam,
                  static_cast<float>(std::clamp(settings.pitchBendRange, kMinBendRange, kMaxBendRange)));
}

// Dispatcher thread.
void Plugin::applyMpeSettings(const MpeSettings& settings) {
  writeMpeSettings(settings);
  applyPlainValue(lockSwitchA, settings.enabled ? 1.0f : 0.0f);
}

// Dispatcher thread. Reports a change to the host; an unchanged value is not stored.
void Plugin::applyPlainValue(int32_t index, float plain) {
  if (!isValidParam(index) || std::isnan(plain)) return;
  if (plainValue(index) == plain) return;
  setParameterPlain(index, plain);
  if (notifier != nullptr) notifier->parameterChanged(index, normalizedValue(index));
}

}  // namespace mpc
