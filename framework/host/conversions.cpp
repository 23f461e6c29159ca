/*
 * Carries data between the VST 2 structures and the plug-in around each block. Between blocks,
 * receiveEvents unpacks the host's MIDI list into the plug-in's input queue. Before a block,
 * hostTransport asks the host for its time, and after it sendMidiOut packs midiOut into arrays
 * held by the link and empties the queue. handleMpeRequest stands apart from the block cycle: it
 * reads or writes a raw byte block whose fields are reached by offset.
 */
#include "framework/host/conversions.h"

#include <algorithm>
#include <cstring>

namespace mpc {
namespace {

// What the transport is built from: ppq position, tempo, bars, cycle, signature.
constexpr intptr_t kTimeRequestMask =
    kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid;
// Bits 9 to 13, the five flags above, add up to 15872; a changed flag constant stops the build
// here.
static_assert(kTimeRequestMask == 15872, "time request mask");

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

// 0-based channel of the upper zone's master; its members lie below it.
constexpr int32_t kUpperMasterChannel = 15;

// Fields whose flag the host did not set keep the defaults of Transport, so a partly filled record
// never passes stale numbers on.
Transport transportFrom(const VstTimeInfo* info) {
  Transport t;
  if (info == nullptr) return t;
  const int32_t flags = info->flags;
  t.valid = true;
  t.playing = (flags & kVstTransportPlaying) != 0;
  t.looping = (flags & kVstTransportCycleActive) != 0;
  t.recording = (flags & kVstTransportRecording) != 0;
  t.ppqValid = (flags & kVstPpqPosValid) != 0;
  t.tempoValid = (flags & kVstTempoValid) != 0;
  if (t.tempoValid) t.tempo = info->tempo;
  if (t.ppqValid) t.ppqPosition = info->ppqPos;
  if ((flags & kVstBarsValid) != 0) t.barStartPpq = info->barStartPos;
  if ((flags & kVstCyclePosValid) != 0) {
    t.loopStartPpq = info->cycleStartPos;
    t.loopEndPpq = info->cycleEndPos;
  }
  if ((flags & kVstTimeSigValid) != 0) {
    t.timeSigNumerator = info->timeSigNumerator;
    t.timeSigDenominator = info->timeSigDenominator;
  }
  // Copied whatever the flags say, unlike the musical positions above.
  t.samplePosition = info->samplePos;
  return t;
}

// Copies through memcpy because the block is plain bytes with no promised alignment; the value is
// in the machine's byte order.
int32_t readInt32(const uint8_t* block, std::size_t at) {
  int32_t value;
  std::memcpy(&value, block + at, sizeof value);
  return value;
}

void writeInt32(uint8_t* block, std::size_t at, int32_t value) { std::memcpy(block + at, &value, sizeof value); }

}  // namespace

Transport hostTransport(VstHostLink& link) {
  return transportFrom(reinterpret_cast<const VstTimeInfo*>(
      link.callHost(audioMasterGetTime, 0, kTimeRequestMask, nullptr, 0.0f)));
}

void sendMidiOut(Plugin& plugin, VstHostLink& link) {
  const int32_t outCount = std::min(plugin.midiOutCount, kMidiQueueSize);
  if (outCount <= 0 || link.audioMaster == nullptr || link.effectRecord == nullptr || !plugin.sendsMidi) {
    return;
  }
  for (int32_t k = 0; k < outCount; ++k) {
    const MidiEvent& message = plugin.midiOut[static_cast<std::size_t>(k)];
    // The list handed to the host holds only pointers, so the records must outlive the call;
    // keeping them in the link also avoids allocating on the audio thread.
    VstMidiEvent& record = link.midiOutRecords[k];
    // Clears what an earlier block left in this reused slot before the fields are set.
    record = VstMidiEvent{};
    record.type = kVstMidiType;
    record.byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
    record.deltaFrames = message.offset;
    for (int b = 0; b < 3; ++b) record.midiData[b] = static_cast<char>(message.data[b]);
    link.midiOutPointers[k] = reinterpret_cast<VstEvent*>(&record);
  }
  VstHostLink::MidiOutList& list = link.midiOutList;
  list.numEvents = outCount;
  list.reserved = 0;
  std::copy(link.midiOutPointers, link.midiOutPointers + outCount, list.events);
  link.callHost(audioMasterProcessEvents, 0, 0, &list, 0.0f);
  // Emptied once handed over, so the same messages cannot go out twice.
  plugin.midiOutCount = 0;
}

void receiveEvents(Plugin& plugin, const VstEvents* events) {
  if (events == nullptr || events->numEvents < 1) return;
  // The list runs past its declared length: numEvents pointers follow the header.
  const VstEvent* const* slots = events->events;
  for (int32_t i = 0; i < events->numEvents; ++i) {
    const VstEvent* event = slots[i];
    // Other event types, such as system exclusive, are passed over without taking a queue slot.
    if (event == nullptr || event->type != kVstMidiType) continue;
    const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
    uint8_t bytes[3];
    for (int b = 0; b < 3; ++b) bytes[b] = static_cast<uint8_t>(midi->midiData[b]);
    if (!plugin.queueMidiEvent(midi->deltaFrames, bytes)) return;  // the rest of the call is dropped
  }
}

intptr_t handleMpeRequest(Plugin& plugin, intptr_t command, void* block) {
  if (block == nullptr || plugin.mpeEnabledParam < 0) return 0;
  auto* bytes = static_cast<uint8_t*>(block);
  // The caller states its block size in the first field; a larger block is accepted, but only the
  // first 64 bytes are ever touched.
  if (readInt32(bytes, kStructSizeAt) < kMpeBlockMinSize) return 0;

  if (command == kMpeGet) {
    const MpeSettings s = plugin.readMpeSettings();
    // Clamped before the channel limits are derived from it. With 5 members the lower zone reports
    // channels 1 to 5, and the upper zone 15 - 5 = 10 to 14.
    const int32_t n = std::clamp(s.memberChannels, kMinMemberChannels, kMaxMemberChannels);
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
    // Only 1 selects the upper zone; any other value means the lower one, while the enabled field
    // takes any nonzero value as on.
    s.upperZone = readInt32(bytes, kUpperZoneAt) == 1;
    // In 64 bits: a first channel of INT32_MIN must not overflow.
    const int64_t channels = s.upperZone
                                 ? int64_t{kUpperMasterChannel} - readInt32(bytes, kFirstMemberChannelAt)
                                 : int64_t{readInt32(bytes, kLastMemberChannelAt)};
    // The inverse of the get branch: an upper zone starting at channel 10 gives 15 - 10 = 5
    // members. The zone's other limit is ignored, and results out of range are clamped rather than
    // refused.
    s.memberChannels = static_cast<int32_t>(
        std::clamp<int64_t>(channels, kMinMemberChannels, kMaxMemberChannels));
    s.pitchBendRange = std::clamp(readInt32(bytes, kPitchBendRangeAt), kMinBendRange, kMaxBendRange);
    plugin.applyMpeSettings(s);
    return 1;
  }
  return 0;
}

}  // namespace mpc
