#include "framework/host/effect_record.h"

#include <cstdlib>
#include <new>

#include "framework/base/denormals.h"
#include "framework/host/conversions.h"

namespace mpc {
namespace {

Plugin* pluginOf(AEffect* effect) {
  return effect == nullptr ? nullptr : static_cast<Plugin*>(effect->object);
}

void closeEffect(AEffect* effect, Plugin* plugin) {
  VstHostLink* link = &hostLinkOf(*plugin);
  delete plugin;
  delete link;
  std::free(effect);
}

// No exception may cross into the host: every callback catches at the boundary
// and answers as a failed request does. Requests compute in round-to-nearest
// whatever the host's thread runs in, and give its mode back.

// Dispatcher thread.
intptr_t dispatcherProc(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                        float opt) {
  Plugin* plugin = pluginOf(effect);
  if (plugin == nullptr) return 0;
  if (opcode == effClose) {
    closeEffect(effect, plugin);
    return 0;
  }
  ScopedRoundToNearest rounding;
  try {
    return dispatchRequest(*plugin, opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}

// Any thread. No allocation.
void setParameterProc(AEffect* effect, int32_t index, float value) {
  Plugin* plugin = pluginOf(effect);
  if (plugin == nullptr || !plugin->isValidParam(index)) return;
  ScopedRoundToNearest rounding;  // the effect's parameterChanged computes
  try {
    plugin->setParameterNormalized(index, value);
  } catch (...) {
  }
}

// Any thread. No allocation.
float getParameterProc(AEffect* effect, int32_t index) {
  Plugin* plugin = pluginOf(effect);
  if (plugin == nullptr || !plugin->isValidParam(index)) return 0.0f;
  return plugin->normalizedValue(index);
}

// Audio thread. No allocation, lock or system call. The host's time comes
// before the block, outgoing MIDI goes to the host after it.
void processReplacingProc(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames) {
  Plugin* plugin = pluginOf(effect);
  if (plugin == nullptr || sampleFrames < 1) return;
  try {
    VstHostLink& link = hostLinkOf(*plugin);
    plugin->processBlock(inputs, outputs, sampleFrames, hostTransport(link));
    sendMidiOut(*plugin, link);
  } catch (...) {
  }
}

}  // namespace

AEffect* openEffect(Plugin* (*factory)(), audioMasterCallback audioMaster) {
  if (audioMaster != nullptr && audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
    return nullptr;
  }
  Plugin* plugin = nullptr;
  try {
    plugin = factory();
  } catch (...) {
    return nullptr;  // a throwing constructor has already released what it allocated
  }
  if (plugin == nullptr) return nullptr;

  auto* effect = static_cast<AEffect*>(std::calloc(1, sizeof(AEffect)));
  VstHostLink* link = effect == nullptr ? nullptr : new (std::nothrow) VstHostLink(effect, audioMaster);
  if (link == nullptr) {
    delete plugin;
    std::free(effect);
    return nullptr;
  }
  effect->magic = kEffectMagic;
  effect->dispatcher = dispatcherProc;
  effect->process = nullptr;
  effect->setParameter = setParameterProc;
  effect->getParameter = getParameterProc;
  effect->numPrograms = plugin->programs.empty() ? 1 : plugin->numPrograms();
  effect->numParams = plugin->numParams();
  effect->numInputs = plugin->numInputs;
  effect->numOutputs = plugin->numOutputs;
  effect->flags = effFlagsCanReplacing | effFlagsProgramChunks | (plugin->isInstrument ? effFlagsIsSynth : 0);
  effect->initialDelay = plugin->initialDelay;
  effect->ioRatio = 1.0f;
  effect->object = plugin;
  effect->uniqueID = plugin->uniqueId;
  effect->version = plugin->version;
  effect->processReplacing = processReplacingProc;
  effect->processDoubleReplacing = nullptr;

  plugin->notifier = link;
  return effect;
}

}  // namespace mpc
