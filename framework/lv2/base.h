// Everything the LV2 binding asks of the framework base object, in one place:
// creating the effect, the configuration requests, the block driver. The rest
// of the binding talks only to these calls and to the parameter tables.
#pragma once

#include <cstdint>

#include "framework/base/plugin.h"

namespace mpc {
namespace lv2 {

inline Plugin* createEffect() { return createPluginInstance(); }

// Main thread, before activation: the rate the host instantiated us with.
inline void setSampleRate(Plugin& plugin, double rate) { plugin.setSampleRate(rate); }

// Main thread, before activation: the largest block the host announced.
inline void setBlockSize(Plugin& plugin, int32_t frames) { plugin.setBlockSize(frames); }

// Main thread: LV2 activate is the VST resume, with the same reset rules.
inline void resume(Plugin& plugin) { plugin.resume(); }

// Audio thread: a port value, through the store that typed text and programs
// use (clamping, parameterChanged).
inline void setParameterPlain(Plugin& plugin, int32_t index, float plain) { plugin.setParameterPlain(index, plain); }

// Audio thread: the block driver. This binding takes no transport from its
// host (the effect reads none), so the effect sees the default transport, as
// in the VST build under a host without time information.
inline void processBlock(Plugin& plugin, float** inputs, float** outputs, int32_t frames) {
  plugin.processBlock(inputs, outputs, frames, Transport{});
}

}  // namespace lv2
}  // namespace mpc
