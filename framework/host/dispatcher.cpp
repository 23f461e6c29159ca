#include "framework/host/effect_record.h"

namespace mpc {

// Dispatcher thread. Placeholder until the dispatcher is built.
intptr_t dispatchRequest(Plugin& plugin, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  (void)index; (void)ptr;
  switch (opcode) {
    case effSetSampleRate: plugin.hostSampleRate = opt; plugin.prepared = false; return 0;
    case effSetBlockSize: plugin.maxBlockSize = static_cast<int32_t>(value); plugin.prepared = false; return 0;
    case effMainsChanged: if (value != 0) plugin.resume(); return 0;
    case effGetChunk: {
      if (ptr == nullptr) return 0;
      const auto& bytes = plugin.getChunk();
      *static_cast<const void**>(ptr) = bytes.data();
      return static_cast<intptr_t>(bytes.size());
    }
    case effSetChunk: return plugin.setChunk(ptr, value);
    case effVendorSpecific:
      if (index == 0x4D506373) return plugin.describePlugin(value, ptr);
      return 0;
    default: return 0;
  }
}

}  // namespace mpc
