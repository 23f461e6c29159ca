#include "framework/host/plugin.h"

namespace mpc {

const std::vector<uint8_t>& Plugin::getChunk() { chunkBuffer.clear(); return chunkBuffer; }
int32_t Plugin::setChunk(const void*, intptr_t) { return 0; }

}  // namespace mpc
