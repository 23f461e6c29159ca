/*
 * Loads the plug-in once for the whole process and builds the event lists that tests pass to it.
 * Added events are kept as records with a parallel row of pointers, and list() lays those pointers
 * out behind a VstEvents header in one block of memory.
 */
#include "tests/support/headless_host.h"

#include <cstddef>
#include <stdexcept>

namespace testing_host {

PluginLibrary& PluginLibrary::built() {
  // A failed load is kept as well, so each later call throws again without retrying.
  static PluginLibrary library(KELVANE_PLUGIN_PATH);
  if (!library.loaded()) throw std::runtime_error("cannot load " KELVANE_PLUGIN_PATH ": " + library.error());
  return library;
}

VstMidiEvent& EventList::addMidi(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2) {
  VstMidiEvent record{};
  record.type = kVstMidiType;
  record.byteSize = sizeof(VstMidiEvent);
  record.deltaFrames = deltaFrames;
  record.midiData[0] = static_cast<char>(status);
  record.midiData[1] = static_cast<char>(data1);
  record.midiData[2] = static_cast<char>(data2);
  records_.push_back(record);
  // Growing the deque at its end does not move its elements, so earlier slots stay valid.
  slots_.push_back(&records_.back());
  return records_.back();
}

void EventList::addOther(int32_t type, int32_t deltaFrames) {
  VstMidiEvent record{};
  record.type = type;
  record.byteSize = sizeof(VstMidiEvent);
  record.deltaFrames = deltaFrames;
  records_.push_back(record);
  slots_.push_back(&records_.back());
}

void EventList::addNull() { slots_.push_back(nullptr); }

VstEvents* EventList::list() {
  // The header takes two pointer-sized words on every target.
  static_assert(offsetof(VstEvents, events) == 2 * sizeof(intptr_t), "VstEvents header");
  // Two header words, the pointers and two spare zero words: three events take seven words.
  storage_.assign(2 + slots_.size() + 2, 0);
  auto* events = reinterpret_cast<VstEvents*>(storage_.data());
  events->numEvents = static_cast<int32_t>(slots_.size());
  VstEvent** entries = events->events;
  for (std::size_t i = 0; i < slots_.size(); ++i) entries[i] = reinterpret_cast<VstEvent*>(slots_[i]);
  return events;
}

HeadlessHost::HeadlessHost() : EffectHost(PluginLibrary::built().entry()) {}

}  // namespace testing_host
