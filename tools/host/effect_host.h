// A small VST 2.4 host: it loads a plug-in library the way a host does, drives
// one instance only through the effect record, answers the plug-in's calls back
// into the host and records them. The tests, kelvane-render and its --info
// view share it; it never links the plug-in's own code.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/host/vst2.h"

namespace vsthost {

using EntryFunction = AEffect* (*)(audioMasterCallback);

// dlopen()s a plug-in library and finds its entry point.
class PluginLibrary {
 public:
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // The library opened; entry() may still be null (no VSTPluginMain).
  bool opened() const { return handle_ != nullptr; }
  bool loaded() const { return handle_ != nullptr && entry_ != nullptr; }
  const std::string& error() const { return error_; }
  EntryFunction entry() const { return entry_; }

 private:
  void* handle_ = nullptr;
  EntryFunction entry_ = nullptr;
  std::string error_;
};

// Why a host cannot use this record (null when it can): no record, not an
// effect record, no replacing process call, or no audio in or out.
const char* unusableRecord(const AEffect* effect);

struct HostCall {
  int32_t opcode;
  int32_t index;
  intptr_t value;
  bool ptrIsNull;
  float opt;
  bool effectIsNull;
};

// The 'MPcs' vendor-specific request and its subcommands.
constexpr int32_t kDescriptorRequest = 0x4D506373;
constexpr intptr_t kDescribe = 1;
constexpr intptr_t kReadAllValues = 3;

class EffectHost {
 public:
  explicit EffectHost(EntryFunction entry);
  ~EffectHost();
  EffectHost(const EffectHost&) = delete;
  EffectHost& operator=(const EffectHost&) = delete;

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
  void suspend() { dispatch(effMainsChanged, 0, 0); }
  void setProgram(int32_t index) { dispatch(effSetProgram, 0, index); }
  int32_t currentProgram() { return static_cast<int32_t>(dispatch(effGetProgram)); }
  std::string text(int32_t opcode, int32_t index = 0, std::size_t bufferSize = 256);
  std::string paramName(int32_t index) { return text(effGetParamName, index); }
  std::string paramLabel(int32_t index) { return text(effGetParamLabel, index); }
  std::string paramDisplay(int32_t index) { return text(effGetParamDisplay, index); }
  std::string programName(int32_t index) { return text(effGetProgramNameIndexed, index); }
  bool typeValue(int32_t index, const char* typed);
  std::vector<uint8_t> chunk();
  intptr_t restoreChunk(const std::vector<uint8_t>& bytes);
  // The 'MPcs' JSON self-description; empty when the plug-in gives none.
  std::string descriptorText();
  // Every parameter's current plain value ('MPcs' read-all); empty when refused.
  std::vector<float> plainValues();
  // Runs a stereo block out of place; returns the outputs.
  void processStereo(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);

  // What the host answers.
  intptr_t versionAnswer = 2400;
  VstTimeInfo* timeInfo = nullptr;
  // Off for long renders, where the per-block time requests would pile up.
  bool recording = true;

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

}  // namespace vsthost
