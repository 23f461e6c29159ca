#include "framework/host/denormals.h"
#include "framework/host/plugin.h"

namespace mpc {

// Audio thread. Filled in by the real-time callbacks work.
void Plugin::processBlock(float** inputs, float** outputs, int32_t frames) {
  ScopedFlushDenormals flush;
  if (!prepared) {
    prepare(hostSampleRate, maxBlockSize > 0 ? maxBlockSize : frames);
    prepared = true;
  }
  if (resetPending.exchange(false)) reset();
  if (frames > maxBlockSize) maxBlockSize = frames;
  BlockContext context{inputs, outputs, numInputs, numOutputs, frames, midiIn.data(), midiInCount, hostSampleRate, Transport{}};
  midiOutCount = 0;
  process(context);
  midiInCount = 0;
}

}  // namespace mpc
