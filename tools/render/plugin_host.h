// One plug-in instance as kelvane-render uses it: the shared host of
// tools/host with the tool's error reporting, the parsed self-description and
// the stereo buffers of the render.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/host/effect_host.h"
#include "tools/render/descriptor.h"

namespace render {

// Throws Failure (kExitPlugin) when the library cannot be loaded or has no
// entry point.
std::unique_ptr<vsthost::PluginLibrary> loadPluginLibrary(const std::string& path);

class PluginHost {
 public:
  // Opens a new instance through the entry point of the library at path.
  // Throws Failure (kExitPlugin) when it returns no usable record.
  PluginHost(vsthost::EntryFunction entry, const std::string& path);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  const std::string& path() const { return path_; }
  const AEffect& record() const { return *host_.effect(); }
  int32_t numParams() const { return host_.effect()->numParams; }
  int32_t numPrograms() const { return host_.effect()->numPrograms; }
  int32_t uniqueId() const { return host_.effect()->uniqueID; }

  std::string effectName() { return host_.text(effGetEffectName); }
  std::string vendor() { return host_.text(effGetVendorString); }
  int32_t vendorVersion() { return static_cast<int32_t>(host_.dispatch(effGetVendorVersion)); }
  int32_t tailSize() { return static_cast<int32_t>(host_.dispatch(effGetTailSize)); }
  std::string paramName(int32_t index) { return host_.paramName(index); }
  std::string paramLabel(int32_t index) { return host_.paramLabel(index); }
  std::string paramDisplay(int32_t index) { return host_.paramDisplay(index); }
  std::string programName(int32_t index) { return host_.programName(index); }
  int32_t currentProgram() { return host_.currentProgram(); }

  // The 'MPcs' self-description as the plug-in wrote it, and parsed (once).
  std::string descriptorJson();
  const Description& description();
  std::vector<float> plainValues() { return host_.plainValues(); }
  float normalizedValue(int32_t index) { return host_.getParameter(index); }

  // Configuration, in the order a host sends it before the first block.
  void setSampleRate(double rate);
  void setBlockSize(int32_t frames) { host_.setBlockSize(frames); }
  void setProgram(int32_t index) { host_.setProgram(index); }
  // Typed-text entry; false when the plug-in does not accept the text.
  bool typeValue(int32_t index, const std::string& text) { return host_.typeValue(index, text.c_str()); }
  std::vector<uint8_t> chunk() { return host_.chunk(); }
  bool restoreChunk(const std::vector<uint8_t>& bytes) { return host_.restoreChunk(bytes) != 0; }
  void resume() { host_.resume(); }
  void suspend() { host_.suspend(); }

  void setParameter(int32_t index, float value) { host_.setParameter(index, value); }
  // One stereo block, out of place; samplePos is what the time request answers.
  void process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, double samplePos);

 private:
  std::string path_;
  vsthost::EffectHost host_;
  VstTimeInfo timeInfo_{};
  bool described_ = false;
  Description description_;
  std::vector<std::vector<float>> inputs_;
  std::vector<std::vector<float>> outputs_;
  std::vector<float*> inputPointers_;
  std::vector<float*> outputPointers_;
};

}  // namespace render
