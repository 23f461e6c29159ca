#include "framework/host/plugin.h"

namespace mpc {

void Plugin::receiveEvents(const VstEvents*) {}
intptr_t Plugin::handleMpeRequest(intptr_t, void*) { return 0; }
MpeSettings Plugin::readMpeSettings() const { return MpeSettings{}; }
void Plugin::writeMpeSettings(const MpeSettings&) {}
void Plugin::applyPlainValue(int32_t, float) {}

}  // namespace mpc
