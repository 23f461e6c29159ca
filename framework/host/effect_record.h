// The C side of an instance: the effect record and the callbacks it carries.
#pragma once

#include "framework/base/plugin.h"
#include "framework/host/vst2.h"

namespace mpc {

// Creates one instance with factory and returns its record, or null when the
// host refuses (version 0) or memory runs out. Never throws.
AEffect* openEffect(Plugin* (*factory)(), audioMasterCallback audioMaster);

// Every dispatcher request except effClose, which the record's dispatcher
// handles itself. Dispatcher thread.
intptr_t dispatchRequest(Plugin& plugin, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                         float opt);

}  // namespace mpc
