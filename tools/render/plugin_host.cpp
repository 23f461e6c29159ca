#include "tools/render/plugin_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "tools/render/failure.h"

namespace render {
namespace {

constexpr intptr_t kHostVersion = 2400;
constexpr intptr_t kDescribe = 1;
constexpr intptr_t kReadAllValues = 3;
// Room for any text the interface lets a plug-in copy into a host buffer.
constexpr std::size_t kTextBuffer = 256;

// The tool renders on one thread, so the answer to the time request can live
// here; it is refreshed before every block.
VstTimeInfo gTimeInfo{};

// Render thread: the plug-in calls back only from inside the host's own calls.
intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  switch (opcode) {
    case audioMasterVersion: return kHostVersion;
    case audioMasterGetTime: return reinterpret_cast<intptr_t>(&gTimeInfo);
    default: return 0;
  }
}

}  // namespace

PluginHost::PluginHost(const std::string& path) : path_(path) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    const char* why = dlerror();
    throw Failure(kExitPlugin, "cannot load plug-in " + path + ": " + (why != nullptr ? why : "unknown error"));
  }
  using Entry = AEffect* (*)(audioMasterCallback);
  auto entry = reinterpret_cast<Entry>(dlsym(library_, "VSTPluginMain"));
  if (entry == nullptr) {
    dlclose(library_);
    throw Failure(kExitPlugin, "plug-in " + path + " exports no VSTPluginMain");
  }
  effect_ = entry(&hostCallback);
  const char* problem = nullptr;
  if (effect_ == nullptr) {
    problem = "returned no effect record";
  } else if (effect_->magic != kEffectMagic || effect_->dispatcher == nullptr) {
    problem = "returned a record that is not an effect record";
  } else if (effect_->processReplacing == nullptr || effect_->setParameter == nullptr) {
    problem = "offers no replacing process call";
  } else if (effect_->numInputs < 1 || effect_->numOutputs < 1) {
    problem = "has no audio inputs or outputs";
  }
  if (problem != nullptr) {
    if (effect_ != nullptr && effect_->magic == kEffectMagic && effect_->dispatcher != nullptr) {
      effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
    }
    effect_ = nullptr;
    dlclose(library_);
    throw Failure(kExitPlugin, "plug-in " + path + " " + problem);
  }
  dispatch(effOpen);

  // At least a stereo pair each way; extra plug-in channels get silence.
  inputs_.resize(static_cast<std::size_t>(std::max(2, effect_->numInputs)));
  outputs_.resize(static_cast<std::size_t>(std::max(2, effect_->numOutputs)));
}

PluginHost::~PluginHost() {
  dispatch(effClose);
  dlclose(library_);
}

intptr_t PluginHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string PluginHost::text(int32_t opcode, int32_t index) {
  char buffer[kTextBuffer] = {};
  dispatch(opcode, index, 0, buffer);
  buffer[kTextBuffer - 1] = '\0';
  return buffer;
}

std::string PluginHost::effectName() { return text(effGetEffectName, 0); }
std::string PluginHost::vendor() { return text(effGetVendorString, 0); }
int32_t PluginHost::vendorVersion() { return static_cast<int32_t>(dispatch(effGetVendorVersion)); }
int32_t PluginHost::tailSize() { return static_cast<int32_t>(dispatch(effGetTailSize)); }
std::string PluginHost::paramName(int32_t index) { return text(effGetParamName, index); }
std::string PluginHost::paramLabel(int32_t index) { return text(effGetParamLabel, index); }
std::string PluginHost::paramDisplay(int32_t index) { return text(effGetParamDisplay, index); }
std::string PluginHost::programName(int32_t index) { return text(effGetProgramNameIndexed, index); }
int32_t PluginHost::currentProgram() { return static_cast<int32_t>(dispatch(effGetProgram)); }

std::string PluginHost::descriptorJson() {
  const char* json = nullptr;
  const intptr_t length = dispatch(effVendorSpecific, kDescriptorRequest, kDescribe, &json);
  if (length <= 0 || json == nullptr) {
    throw Failure(kExitPlugin, "plug-in " + path_ + " gives no JSON description ('MPcs' request)");
  }
  return std::string(json, static_cast<std::size_t>(length));
}

const Description& PluginHost::description() {
  if (!described_) {
    description_ = parseDescription(descriptorJson());
    described_ = true;
  }
  return description_;
}

std::vector<float> PluginHost::plainValues() {
  std::vector<float> values(static_cast<std::size_t>(std::max(0, numParams())), 0.0f);
  if (values.empty() || dispatch(effVendorSpecific, kDescriptorRequest, kReadAllValues, values.data()) <= 0) {
    values.clear();
  }
  return values;
}

void PluginHost::setSampleRate(double rate) {
  gTimeInfo.sampleRate = rate;
  dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
}
void PluginHost::setBlockSize(int32_t frames) { dispatch(effSetBlockSize, 0, frames); }
void PluginHost::setProgram(int32_t index) { dispatch(effSetProgram, 0, index); }

bool PluginHost::typeValue(int32_t index, const std::string& text) {
  std::vector<char> typed(text.begin(), text.end());
  typed.push_back('\0');
  return dispatch(effString2Parameter, index, 0, typed.data()) != 0;
}

std::vector<uint8_t> PluginHost::chunk() {
  const void* data = nullptr;
  const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
  if (size <= 0 || data == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

bool PluginHost::restoreChunk(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> copy(bytes);  // the plug-in gets memory it may keep reading until it returns
  return dispatch(effSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()) != 0;
}

void PluginHost::resume() { dispatch(effMainsChanged, 0, 1); }
void PluginHost::suspend() { dispatch(effMainsChanged, 0, 0); }

void PluginHost::setParameter(int32_t index, float value) { effect_->setParameter(effect_, index, value); }

void PluginHost::process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                         double samplePos) {
  const auto n = static_cast<std::size_t>(frames);
  inputPointers_.clear();
  for (std::size_t c = 0; c < inputs_.size(); ++c) {
    std::vector<float>& buffer = inputs_[c];
    buffer.resize(std::max(buffer.size(), n));
    if (c < 2) {
      std::copy(c == 0 ? inL : inR, (c == 0 ? inL : inR) + n, buffer.begin());
    } else {
      std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    }
    inputPointers_.push_back(buffer.data());
  }
  outputPointers_.clear();
  for (std::vector<float>& buffer : outputs_) {
    buffer.assign(std::max(buffer.size(), n), 0.0f);
    outputPointers_.push_back(buffer.data());
  }
  gTimeInfo.samplePos = samplePos;
  effect_->processReplacing(effect_, inputPointers_.data(), outputPointers_.data(), frames);
  std::copy(outputs_[0].begin(), outputs_[0].begin() + static_cast<std::ptrdiff_t>(n), outL);
  // A mono-output plug-in feeds both sides.
  const std::vector<float>& right = effect_->numOutputs >= 2 ? outputs_[1] : outputs_[0];
  std::copy(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(n), outR);
}

}  // namespace render
