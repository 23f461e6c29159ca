#include "tests/support/headless_host.h"

#include <dlfcn.h>

#include <stdexcept>
#include <unordered_map>

namespace testing_host {
namespace {

std::mutex registryMutex;
std::unordered_map<AEffect*, HeadlessHost*> registry;
// The host whose entry call is under way: the version request comes before
// the record exists.
thread_local HeadlessHost* opening = nullptr;

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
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

PluginLibrary& PluginLibrary::built() {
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
  storage_.assign(2 + slots_.size() + 2, 0);
  auto* events = reinterpret_cast<VstEvents*>(storage_.data());
  events->numEvents = static_cast<int32_t>(slots_.size());
  VstEvent** entries = events->events;
  for (std::size_t i = 0; i < slots_.size(); ++i) entries[i] = reinterpret_cast<VstEvent*>(slots_[i]);
  return events;
}

HeadlessHost::HeadlessHost(EntryFunction entry) : entry_(entry) {}
HeadlessHost::HeadlessHost() : entry_(PluginLibrary::built().entry()) {}

HeadlessHost::~HeadlessHost() { close(); }

AEffect* HeadlessHost::open(bool withCallback) {
  close();
  opening = this;
  effect_ = entry_(withCallback ? &HeadlessHost::callback : nullptr);
  opening = nullptr;
  if (effect_ != nullptr) {
    std::lock_guard<std::mutex> lock(registryMutex);
    registry[effect_] = this;
  }
  return effect_;
}

void HeadlessHost::close() {
  if (effect_ == nullptr) return;
  effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
  std::lock_guard<std::mutex> lock(registryMutex);
  registry.erase(effect_);
  effect_ = nullptr;
}

intptr_t HeadlessHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  if (opcode == effClose) {
    close();
    return 0;
  }
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void HeadlessHost::setParameter(int32_t index, float value) { effect_->setParameter(effect_, index, value); }
float HeadlessHost::getParameter(int32_t index) { return effect_->getParameter(effect_, index); }

void HeadlessHost::processReplacing(float** inputs, float** outputs, int32_t frames) {
  effect_->processReplacing(effect_, inputs, outputs, frames);
}

void HeadlessHost::processStereo(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  float* inputs[2] = {const_cast<float*>(inL), const_cast<float*>(inR)};
  float* outputs[2] = {outL, outR};
  processReplacing(inputs, outputs, frames);
}

std::string HeadlessHost::text(int32_t opcode, int32_t index, std::size_t bufferSize) {
  std::vector<char> buffer(bufferSize, '\x7f');
  dispatch(opcode, index, 0, buffer.data());
  buffer.back() = '\0';
  return std::string(buffer.data());
}

bool HeadlessHost::typeValue(int32_t index, const char* typed) {
  return dispatch(effString2Parameter, index, 0, const_cast<char*>(typed)) == 1;
}

std::vector<uint8_t> HeadlessHost::chunk() {
  void* data = nullptr;
  const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
  if (size <= 0 || data == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

intptr_t HeadlessHost::restoreChunk(const std::vector<uint8_t>& bytes) {
  return dispatch(effSetChunk, 0, static_cast<intptr_t>(bytes.size()), const_cast<uint8_t*>(bytes.data()));
}

std::vector<HostCall> HeadlessHost::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<HostCall> HeadlessHost::callsWithOpcode(int32_t opcode) const {
  std::vector<HostCall> matching;
  for (const HostCall& call : calls()) {
    if (call.opcode == opcode) matching.push_back(call);
  }
  return matching;
}

void HeadlessHost::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

intptr_t HeadlessHost::answer(const HostCall& call) {
  {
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

intptr_t HeadlessHost::callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                float opt) {
  HeadlessHost* host = nullptr;
  if (effect == nullptr) {
    host = opening;
  } else {
    std::lock_guard<std::mutex> lock(registryMutex);
    const auto found = registry.find(effect);
    host = found != registry.end() ? found->second : opening;
  }
  if (host == nullptr) return 0;
  return host->answer(HostCall{opcode, index, value, ptr == nullptr, opt, effect == nullptr});
}

}  // namespace testing_host
