// The headless host of the tests: the project's small host (tools/host),
// which drives the plug-in only through the effect record and records every
// call the plug-in makes back into the host, plus what only tests need.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tools/host/effect_host.h"

namespace testing_host {

using vsthost::EntryFunction;
using vsthost::HostCall;

class PluginLibrary : public vsthost::PluginLibrary {
 public:
  using vsthost::PluginLibrary::PluginLibrary;
  // The library built by this tree, loaded once per process.
  static PluginLibrary& built();
};

// An event list as hosts pass it with effProcessEvents: the header, then one
// pointer per entry (null entries allowed), as many as there are entries.
class EventList {
 public:
  VstMidiEvent& addMidi(int32_t deltaFrames, uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0);
  // An event of another kind (system exclusive, ...); only its type is set.
  void addOther(int32_t type, int32_t deltaFrames = 0);
  void addNull();
  // Valid until the next add.
  VstEvents* list();
  std::size_t size() const { return slots_.size(); }

 private:
  std::deque<VstMidiEvent> records_;  // stable addresses
  std::vector<VstMidiEvent*> slots_;
  std::vector<intptr_t> storage_;
};

class HeadlessHost : public vsthost::EffectHost {
 public:
  using vsthost::EffectHost::EffectHost;
  // The plug-in built by this tree.
  HeadlessHost();
};

}  // namespace testing_host
