// A headless host for tests: it loads the plug-in the way a host does, drives
// the instance only through the effect record, and records every call the
// plug-in makes back into the host.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "framework/host/vst2.h"

namespace testing_host {

using EntryFunction = AEffect* (*)(audioMasterCallback);

// dlopen()s a plug-in library and finds its entry point.
class PluginLibrary {
 public:
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr && entry_ != nullptr; }
  const std::string& error() const { return error_; }
  EntryFunction entry() const { return entry_; }

  // The library built by this tree, loaded once per process.
  static PluginLibrary& built();

 private:
  void* handle_ = nullptr;
  EntryFunction entry_ = nullptr;
  std::string error_;
};

struct HostCall {
  int32_t opcode;
  int32_t index;
  intptr_t value;
  bool ptrIsNull;
  float opt;
  bool effectIsNull;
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

class HeadlessHost {
 public:
  explicit HeadlessHost(EntryFunction entry);
  // The plug-in built by this tree.
  HeadlessHost();
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // Calls the entry point with the recording callback (or with a null one).
  AEffect* open(bool withCallback = true);
  void close();
  AEffect* effect() const { return effect_; }

  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  void setParameter(int32_t index, float value);
  float getParameter(int32_t index);
  void processReplacing(float** inputs, float** outputs, int32_t frames);

  // Convenience requests.
  void setSampleRate(float rate) { dispatch(effSetSampleRate, 0, 0, nullptr, rate); }
  void setBlockSize(int32_t size) { dispatch(effSetBlockSize, 0, size); }
  void resume() { dispatch(effMainsChanged, 0, 1); }
  std::string text(int32_t opcode, int32_t index = 0, std::size_t bufferSize = 256);
  std::string paramName(int32_t index) { return text(effGetParamName, index); }
  std::string paramLabel(int32_t index) { return text(effGetParamLabel, index); }
  std::string paramDisplay(int32_t index) { return text(effGetParamDisplay, index); }
  bool typeValue(int32_t index, const char* typed);
  std::vector<uint8_t> chunk();
  intptr_t restoreChunk(const std::vector<uint8_t>& bytes);
  // Runs a stereo block out of place; returns the outputs.
  void processStereo(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);

  // What the host answers.
  intptr_t versionAnswer = 2400;
  VstTimeInfo* timeInfo = nullptr;

  // What the plug-in asked of the host, in order.
  std::vector<HostCall> calls() const;
  std::vector<HostCall> callsWithOpcode(int32_t opcode) const;
  void clearCalls();

 private:
  static intptr_t callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                           float opt);
  intptr_t answer(const HostCall& call);

  EntryFunction entry_;
  AEffect* effect_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<HostCall> calls_;
};

}  // namespace testing_host
