// One plug-in instance loaded the way a host loads it: dlopen, VSTPluginMain
// and from then on only the effect record and the host callback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/host/vst2.h"
#include "tools/render/descriptor.h"

namespace render {

class PluginHost {
 public:
  // Throws Failure (kExitPlugin) when the library cannot be loaded, has no
  // entry point or returns no usable record.
  explicit PluginHost(const std::string& path);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  const std::string& path() const { return path_; }
  int32_t numParams() const { return effect_->numParams; }
  int32_t numPrograms() const { return effect_->numPrograms; }
  int32_t uniqueId() const { return effect_->uniqueID; }

  std::string effectName();
  std::string vendor();
  int32_t vendorVersion();
  int32_t tailSize();
  std::string paramName(int32_t index);
  std::string paramLabel(int32_t index);
  std::string paramDisplay(int32_t index);
  std::string programName(int32_t index);
  int32_t currentProgram();

  // The 'MPcs' self-description: the text as the plug-in wrote it, and
  // parsed; the parse is done once.
  std::string descriptorJson();
  const Description& description();
  // Every parameter's current plain value ('MPcs' read-all request).
  std::vector<float> plainValues();

  // Configuration, in the order a host sends it before the first block.
  void setSampleRate(double rate);
  void setBlockSize(int32_t frames);
  void setProgram(int32_t index);
  // Typed-text entry; false when the plug-in does not accept the text.
  bool typeValue(int32_t index, const std::string& text);
  std::vector<uint8_t> chunk();
  bool restoreChunk(const std::vector<uint8_t>& bytes);
  void resume();
  void suspend();

  void setParameter(int32_t index, float value);
  // One stereo block, out of place; samplePos is what the time request answers.
  void process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
               double samplePos);

 private:
  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  std::string text(int32_t opcode, int32_t index);

  std::string path_;
  void* library_ = nullptr;
  AEffect* effect_ = nullptr;
  bool described_ = false;
  Description description_;
  std::vector<std::vector<float>> inputs_;
  std::vector<std::vector<float>> outputs_;
  std::vector<float*> inputPointers_;
  std::vector<float*> outputPointers_;
};

// The 'MPcs' vendor-specific request code.
constexpr int32_t kDescriptorRequest = 0x4D506373;

}  // namespace render
