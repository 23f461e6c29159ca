#include "effect/kelvane.h"

namespace kelvane {

Kelvane::Kelvane() {
  name = "Kelvane";
  vendor = "QUORVEX";
  uniqueId = ('K' << 24) | ('v' << 16) | ('l' << 8) | 'n';
  version = 1000;
  isInstrument = false;
  numInputs = 2;
  numOutputs = 2;
  receivesMidi = false;
  sendsMidi = false;
  initialDelay = 0;
  tailSize = 4096;
  declareParameters();
  declarePrograms();
}

// Dispatcher or audio thread, before the first block.
void Kelvane::prepare(double rate, int32_t) {
  sampleRate = static_cast<float>(rate);
  reset();
}

void Kelvane::reset() {}

// Audio thread. Placeholder until the signal path is built: silence.
void Kelvane::process(const mpc::BlockContext& context) {
  (void)context;
}

}  // namespace kelvane

mpc::Plugin* mpc::createPluginInstance() { return new kelvane::Kelvane(); }
