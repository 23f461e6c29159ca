// The VST 2.4 side of one instance: its record, the host's callback and the
// staging for outgoing MIDI. The record's binding creates one per instance
// and installs it as the base object's notifier.
#pragma once

#include <cstdint>

#include "framework/base/plugin.h"
#include "framework/host/vst2.h"

namespace mpc {

class VstHostLink final : public HostNotifier {
 public:
  VstHostLink(AEffect* record, audioMasterCallback audioMaster) : effectRecord(record), audioMaster(audioMaster) {}

  // Calls the host only when both the callback and the record exist. Any
  // thread the calling request runs on.
  intptr_t callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (audioMaster == nullptr || effectRecord == nullptr) return 0;
    return audioMaster(effectRecord, opcode, index, value, ptr, opt);
  }
  // Dispatcher thread: audioMasterAutomate with the stored value.
  void parameterChanged(int32_t index, float normalized) override {
    callHost(audioMasterAutomate, index, 0, nullptr, normalized);
  }
  // Dispatcher thread: audioMasterUpdateDisplay.
  void displayChanged() override { callHost(audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f); }

  AEffect* const effectRecord;
  const audioMasterCallback audioMaster;

  // Staging for outgoing MIDI, filled right before each use.
  VstMidiEvent midiOutRecords[kMidiQueueSize];
  VstEvent* midiOutPointers[kMidiQueueSize];
  struct MidiOutList {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[kMidiQueueSize];
  } midiOutList;
};

// The link of an instance the record's binding created (its notifier is
// always one).
inline VstHostLink& hostLinkOf(Plugin& plugin) { return *static_cast<VstHostLink*>(plugin.notifier); }

}  // namespace mpc
