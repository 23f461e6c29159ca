// Incoming MIDI events and the 'MPEs' settings request.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/host/plugin.h"

namespace mpc {
namespace {

// The settings block a host exchanges: int32 fields at these byte offsets.
constexpr int32_t kMpeBlockMinSize = 64;
constexpr std::size_t kStructSizeAt = 0;
constexpr std::size_t kStructVersionAt = 4;
constexpr std::size_t kEnabledAt = 8;
constexpr std::size_t kUpperZoneAt = 12;
constexpr std::size_t kFirstMemberChannelAt = 16;
constexpr std::size_t kLastMemberChannelAt = 20;
constexpr std::size_t kPitchBendRangeAt = 24;
constexpr std::size_t kReservedAt = 28;
constexpr int32_t kMpeStructVersion = 1;

constexpr intptr_t kMpeGet = 1;
constexpr intptr_t kMpeSet = 2;

// Member channels of a zone; the zone's master channel is outside them.
constexpr int32_t kMinMemberChannels = 1;
constexpr int32_t kMaxMemberChannels = 15;
constexpr int32_t kMinBendRange = 0;
constexpr int32_t kMaxBendRange = 96;
// 0-based channel of the upper zone's master; its members lie below it.
constexpr int32_t kUpperMasterChannel = 15;

uint8_t messageSize(uint8_t status) {
  if (status >= 0xF0) {
    if (status == 0xF2) return 3;                   // song position
    if (status == 0xF1 || status == 0xF3) return 2;  // time code quarter frame, song select
    return 1;
  }
  if (status >= 0xC0 && status <= 0xDF) return 2;  // program change, channel pressure
  return 3;                                         // also running-status data bytes
}

int32_t readInt32(const uint8_t* block, std::size_t at) {
  int32_t value;
  std::memcpy(&value, block + at, sizeof value);
  return value;
}

void writeInt32(uint8_t* block, std::size_t at, int32_t value) { std::memcpy(block + at, &value, sizeof value); }

template <typename T>
T limited(T value, T lo, T hi) {
  return value < lo ? lo : (value > hi ? hi : value);
}

// Halves away from zero, and defined for any float.
int32_t roundToInt32(float value) {
  const float rounded = roundf(value);
  if (!(rounded > -2147483648.0f)) return std::isnan(rounded) ? 0 : INT32_MIN;
  if (!(rounded < 2147483648.0f)) return INT32_MAX;
  return static_cast<int32_t>(rounded);
}

}  // namespace

// Dispatcher thread (effProcessEvents), never during a block. Constant time per event.
void Plugin::receiveEvents(const VstEvents* events) {
  if (events == nullptr || events->numEvents < 1) return;
  // The list runs past its declared length: numEvents pointers follow the header.
  const VstEvent* const* slots = events->events;
  for (int32_t i = 0; i < events->numEvents; ++i) {
    const VstEvent* event = slots[i];
    if (event == nullptr || event->type != kVstMidiType) continue;
    if (midiInCount >= kMidiQueueSize) return;  // the rest of the call is dropped
    const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
    MidiEvent& queued = midiIn[static_cast<std::size_t>(midiInCount++)];
    queued.offset = midi->deltaFrames < 0 ? 0 : midi->deltaFrames;
    for (int b = 0; b < 3; ++b) queued.data[b] = static_cast<uint8_t>(midi->midiData[b]);
    queued.size = messageSize(queued.data[0]);
  }
}

// Dispatcher thread.
intptr_t Plugin::handleMpeRequest(intptr_t command, void* block) {
  if (block == nullptr || mpeEnabledParam < 0) return 0;
  auto* bytes = static_cast<uint8_t*>(block);
  if (readInt32(bytes, kStructSizeAt) < kMpeBlockMinSize) return 0;

  if (command == kMpeGet) {
    const MpeSettings s = readMpeSettings();
    const int32_t n = limited(s.memberChannels, kMinMemberChannels, kMaxMemberChannels);
    writeInt32(bytes, kStructVersionAt, kMpeStructVersion);
    writeInt32(bytes, kEnabledAt, s.enabled ? 1 : 0);
    writeInt32(bytes, kUpperZoneAt, s.upperZone ? 1 : 0);
    writeInt32(bytes, kFirstMemberChannelAt, s.upperZone ? kUpperMasterChannel - n : 1);
    writeInt32(bytes, kLastMemberChannelAt, s.upperZone ? kUpperMasterChannel - 1 : n);
    writeInt32(bytes, kPitchBendRangeAt, s.pitchBendRange);
    std::memset(bytes + kReservedAt, 0, static_cast<std::size_t>(kMpeBlockMinSize) - kReservedAt);
    return 1;
  }
  if (command == kMpeSet) {
    MpeSettings s;
    s.enabled = readInt32(bytes, kEnabledAt) != 0;
    s.upperZone = readInt32(bytes, kUpperZoneAt) == 1;
    // In 64 bits: a first channel of INT32_MIN must not overflow.
    const int64_t channels = s.upperZone
                                 ? int64_t{kUpperMasterChannel} - readInt32(bytes, kFirstMemberChannelAt)
                                 : int64_t{readInt32(bytes, kLastMemberChannelAt)};
    s.memberChannels =
        static_cast<int32_t>(limited<int64_t>(channels, kMinMemberChannels, kMaxMemberChannels));
    s.pitchBendRange = limited(readInt32(bytes, kPitchBendRangeAt), kMinBendRange, kMaxBendRange);
    writeMpeSettings(s);
    applyPlainValue(lockSwitchA, s.enabled ? 1.0f : 0.0f);
    return 1;
  }
  return 0;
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
                  static_cast<float>(limited(settings.memberChannels, kMinMemberChannels, kMaxMemberChannels)));
  applyPlainValue(mpeBendRangeParam,
                  static_cast<float>(limited(settings.pitchBendRange, kMinBendRange, kMaxBendRange)));
}

// Dispatcher thread. Reports a change to the host; an unchanged value is not stored.
void Plugin::applyPlainValue(int32_t index, float plain) {
  if (!isValidParam(index) || std::isnan(plain)) return;
  if (plainValue(index) == plain) return;
  setParameterPlain(index, plain);
  callHost(audioMasterAutomate, index, 0, nullptr, normalizedValue(index));
}

}  // namespace mpc
