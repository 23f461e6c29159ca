// The LV2 binding: one plug-in descriptor whose instances are the same base
// object and effect as the VST 2.4 library's. Control ports carry plain values
// and reach the parameter cells through the same store as typed text and
// programs; the block driver does the rest.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "framework/base/denormals.h"
#include "framework/lv2/base.h"
#include "framework/lv2/bundle.h"

namespace mpc {
namespace lv2 {
namespace {

uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

struct Instance {
  std::unique_ptr<Plugin> plugin;
  float* inputs[kNumAudioInputs] = {};
  float* outputs[kNumAudioOutputs] = {};
  // Host memory of the control ports, and the value each one last stored
  // (bits, so that a NaN port is stored once and not at every block).
  std::vector<const float*> controls;
  std::vector<uint32_t> storedBits;
  std::vector<bool> stored;
  // Ports declared lv2:toggled, which LV2 takes as on for any value above 0.
  std::vector<bool> toggled;
};

// The largest block the host promises, from its options; 0 when it gives none.
int32_t announcedBlockSize(const LV2_Feature* const* features) {
  const LV2_URID_Map* map = nullptr;
  const LV2_Options_Option* options = nullptr;
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>((*f)->data);
    if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0) {
      options = static_cast<const LV2_Options_Option*>((*f)->data);
    }
  }
  if (map == nullptr || options == nullptr) return 0;
  const LV2_URID maxBlock = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
  const LV2_URID atomInt = map->map(map->handle, LV2_ATOM__Int);
  for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
    if (o->context == LV2_OPTIONS_INSTANCE && o->key == maxBlock && o->type == atomInt &&
        o->size == sizeof(int32_t) && o->value != nullptr) {
      int32_t frames = 0;
      std::memcpy(&frames, o->value, sizeof frames);
      return frames > 0 ? frames : 0;
    }
  }
  return 0;
}

// Main thread. No exception leaves towards the host: a failed construction is
// answered with null, as the format asks, and so is a rate the effect cannot
// run at. Every callback that computes does so in round-to-nearest, whatever
// the host's thread runs in, and gives the host's mode back.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  ScopedRoundToNearest rounding;
  if (!usableSampleRate(rate)) return nullptr;
  try {
    auto instance = std::make_unique<Instance>();
    instance->plugin.reset(createEffect());
    if (!instance->plugin) return nullptr;
    Plugin& plugin = *instance->plugin;
    if (plugin.numInputs != static_cast<int32_t>(kNumAudioInputs) ||
        plugin.numOutputs != static_cast<int32_t>(kNumAudioOutputs)) {
      return nullptr;
    }
    const auto count = static_cast<std::size_t>(plugin.numParams());
    instance->controls.assign(count, nullptr);
    instance->storedBits.assign(count, 0);
    instance->stored.assign(count, false);
    instance->toggled.assign(count, false);
    for (std::size_t i = 0; i < count; ++i) instance->toggled[i] = plugin.params[i].kind == ParamKind::Bool;
    setSampleRate(plugin, rate);
    const int32_t blockSize = announcedBlockSize(features);
    if (blockSize > 0) setBlockSize(plugin, blockSize);
    return instance.release();
  } catch (...) {
    return nullptr;
  }
}

// Any thread the host chooses, not during run(). Unknown ports are ignored.
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  auto* instance = static_cast<Instance*>(handle);
  if (port < kFirstAudioOutput) {
    instance->inputs[port] = static_cast<float*>(data);
  } else if (port < kFirstControl) {
    instance->outputs[port - kFirstAudioOutput] = static_cast<float*>(data);
  } else if (port - kFirstControl < instance->controls.size()) {
    instance->controls[port - kFirstControl] = static_cast<const float*>(data);
  }
}

// Main thread.
void activate(LV2_Handle handle) {
  ScopedRoundToNearest rounding;
  try {
    resume(*static_cast<Instance*>(handle)->plugin);
  } catch (...) {
  }
}

// Audio thread. No allocation, lock or system call: the ports are read once,
// a changed value goes through the plain store (clamping, parameterChanged),
// then the block driver runs.
void run(LV2_Handle handle, uint32_t frames) {
  auto* instance = static_cast<Instance*>(handle);
  Plugin& plugin = *instance->plugin;
  // Port values convert in round-to-nearest without flushing (as typed text
  // does); the block driver sets the block's own state.
  ScopedRoundToNearest rounding;
  const std::size_t count = instance->controls.size();
  for (std::size_t i = 0; i < count; ++i) {
    const float* port = instance->controls[i];
    if (port == nullptr) continue;
    const float value = *port;
    const uint32_t bits = bitsOf(value);
    if (instance->stored[i] && instance->storedBits[i] == bits) continue;
    instance->stored[i] = true;
    instance->storedBits[i] = bits;
    // A switch's own rule (above one half) would leave 0.3 off.
    setParameterPlain(plugin, static_cast<int32_t>(i), instance->toggled[i] && value > 0.0f ? 1.0f : value);
  }
  // A block of no frames processes nothing, as processReplacing does (the port
  // values are taken all the same); no host runs blocks beyond the driver's
  // 32-bit frame count.
  if (frames == 0 || frames > static_cast<uint32_t>(INT32_MAX)) return;
  try {
    processBlock(plugin, instance->inputs, instance->outputs, static_cast<int32_t>(frames));
  } catch (...) {
  }
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete static_cast<Instance*>(handle); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {
    kPluginUri, &instantiate, &connectPort, &activate, &run, &deactivate, &cleanup, &extensionData,
};

}  // namespace
}  // namespace lv2
}  // namespace mpc

// The binary's one exported function.
extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &mpc::lv2::kDescriptor : nullptr;
}
