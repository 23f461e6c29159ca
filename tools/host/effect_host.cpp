/*
 * Creates one effect instance per host from a library's entry function and passes requests to the
 * function pointers in its record. Calls from the plug-in arrive in one static callback, which
 * looks up the owning host by record address in a locked map, or falls back to the host whose
 * entry call is running on that thread; answer then logs the call and picks the reply. Call open,
 * and check its result, before any request. A library must outlive the hosts that use its entry,
 * because closing an instance runs code inside it.
 */
#include "tools/host/effect_host.h"

#include <dlfcn.h>

#include <unordered_map>

namespace vsthost {
namespace {

std::mutex registryMutex;
std::unordered_map<AEffect*, EffectHost*> registry;
// The host whose entry call is under way: the version request comes before
// the record exists.
thread_local EffectHost* opening = nullptr;

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* message = dlerror();
    error_ = message != nullptr ? message : "dlopen failed";
    return;
  }
  entry_ = reinterpret_cast<EntryFunction>(dlsym(handle_, "VSTPluginMain"));
  if (entry_ == nullptr) error_ = "no VSTPluginMain";
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

const char* unusableRecord(const AEffect* effect) {
  if (effect == nullptr) return "returned no effect record";
  // Comes before the checks below, because the other fields mean nothing without the right magic.
  if (effect->magic != kEffectMagic || effect->dispatcher == nullptr) return "returned a record that is not an effect record";
  if (effect->processReplacing == nullptr || effect->setParameter == nullptr) return "offers no replacing process call";
  if (effect->numInputs < 1 || effect->numOutputs < 1) return "has no audio inputs or outputs";
  return nullptr;
}

EffectHost::EffectHost(EntryFunction entry) : entry_(entry) {}

EffectHost::~EffectHost() { close(); }

AEffect* EffectHost::open(bool withCallback) {
  close();
  opening = this;
  effect_ = entry_(withCallback ? &EffectHost::callback : nullptr);
  opening = nullptr;
  if (effect_ != nullptr) {
    // Locked only after the entry call has returned: the plug-in may call back from inside it, and
    // callback takes this same mutex.
    std::lock_guard<std::mutex> lock(registryMutex);
    registry[effect_] = this;
  }
  return effect_;
}

void EffectHost::close() {
  if (effect_ == nullptr) return;
  // A record that is not an effect record has no dispatcher to close it with.
  if (effect_->magic == kEffectMagic && effect_->dispatcher != nullptr) {
    // Sent while the record is still registered and the mutex is free, so calls the plug-in makes
    // while closing can reach this host.
    effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
  }
  std::lock_guard<std::mutex> lock(registryMutex);
  registry.erase(effect_);
  effect_ = nullptr;
}

intptr_t EffectHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  // Goes through close so that the registry entry and effect_ are cleared too, and the destructor
  // does not close the instance a second time.
  if (opcode == effClose) {
    close();
    return 0;
  }
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void EffectHost::setParameter(int32_t index, float value) { effect_->setParameter(effect_, index, value); }
float EffectHost::getParameter(int32_t index) { return effect_->getParameter(effect_, index); }

void EffectHost::processReplacing(float** inputs, float** outputs, int32_t frames) {
  effect_->processReplacing(effect_, inputs, outputs, frames);
}

void EffectHost::processStereo(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  float* inputs[2] = {const_cast<float*>(inL), const_cast<float*>(inR)};
  float* outputs[2] = {outL, outR};
  processReplacing(inputs, outputs, frames);
}

std::string EffectHost::text(int32_t opcode, int32_t index, std::size_t bufferSize) {
  // The filler shows what the plug-in did: at the default size, a request that writes nothing
  // yields 255 bytes of 0x7f, not an empty string. bufferSize must be at least 1 for back() to be
  // valid.
  std::vector<char> buffer(bufferSize, '\x7f');
  dispatch(opcode, index, 0, buffer.data());
  buffer.back() = '\0';
  return std::string(buffer.data());
}

bool EffectHost::typeValue(int32_t index, const char* typed) {
  return dispatch(effString2Parameter, index, 0, const_cast<char*>(typed)) == 1;
}

std::vector<uint8_t> EffectHost::chunk() {
  void* data = nullptr;
  const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
  if (size <= 0 || data == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

intptr_t EffectHost::restoreChunk(const std::vector<uint8_t>& bytes) {
  return dispatch(effSetChunk, 0, static_cast<intptr_t>(bytes.size()), const_cast<uint8_t*>(bytes.data()));
}

std::string EffectHost::descriptorText() {
  const char* json = nullptr;
  const intptr_t length = dispatch(effVendorSpecific, kDescriptorRequest, kDescribe, &json);
  if (length <= 0 || json == nullptr) return {};
  return std::string(json, static_cast<std::size_t>(length));
}

std::vector<float> EffectHost::plainValues() {
  std::vector<float> values(static_cast<std::size_t>(effect_->numParams > 0 ? effect_->numParams : 0), 0.0f);
  // A refusal clears the zeros, so callers cannot mistake them for real values.
  if (values.empty() || dispatch(effVendorSpecific, kDescriptorRequest, kReadAllValues, values.data()) <= 0) {
    values.clear();
  }
  return values;
}

std::vector<HostCall> EffectHost::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<HostCall> EffectHost::callsWithOpcode(int32_t opcode) const {
  std::vector<HostCall> matching;
  for (const HostCall& call : calls()) {
    if (call.opcode == opcode) matching.push_back(call);
  }
  return matching;
}

void EffectHost::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

intptr_t EffectHost::answer(const HostCall& call) {
  if (recording) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  switch (call.opcode) {
    case audioMasterVersion:
      return versionAnswer;
    case audioMasterGetTime:
      return reinterpret_cast<intptr_t>(timeInfo);
    default:
      return 0;
  }
}

intptr_t EffectHost::callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                              float opt) {
  EffectHost* host = nullptr;
  if (effect == nullptr) {
    host = opening;
  } else {
    std::lock_guard<std::mutex> lock(registryMutex);
    const auto found = registry.find(effect);
    // During the entry call a record can have an address but no registry entry yet; opening covers
    // that case.
    host = found != registry.end() ? found->second : opening;
  }
  if (host == nullptr) return 0;
  // Keeps only whether the pointers were null, as their targets may be gone when the log is read.
  return host->answer(HostCall{opcode, index, value, ptr == nullptr, opt, effect == nullptr});
}

}  // namespace vsthost
