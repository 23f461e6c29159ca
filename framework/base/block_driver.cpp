// The lifecycle and the block driver: when the effect's prepare and reset
// run, MIDI delivery, output clearing and trim around the effect's process.
// Binding-neutral: the binding brings the host's transport and sends what the
// effect left in midiOut.
#include <algorithm>
#include <cmath>

#include "framework/base/denormals.h"
#include "framework/base/plugin.h"

namespace mpc {
namespace {

// Stable: equal offsets keep their arrival order. Linear for messages that
// arrive in order, which is the usual case.
void sortByOffset(MidiEvent* events, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    const MidiEvent event = events[i];
    int32_t j = i;
    while (j > 0 && events[j - 1].offset > event.offset) {
      events[j] = events[j - 1];
      --j;
    }
    events[j] = event;
  }
}

bool isAmong(const float* buffer, float** channels, int32_t count) {
  if (channels == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (channels[i] == buffer) return true;
  }
  return false;
}

}  // namespace

bool usableSampleRate(double rate) {
  // The effect runs at the rate as a float: a rate that is 0, negative or NaN,
  // or that becomes 0, subnormal or infinite as a float, would make every
  // coefficient NaN or every block silent.
  const float asFloat = static_cast<float>(rate);
  return std::isnormal(asFloat) && asFloat > 0.0f;
}

void Plugin::setSampleRate(double rate) {
  if (!usableSampleRate(rate)) return;
  hostSampleRate = rate;
  prepared = false;
}

void Plugin::setBlockSize(int32_t frames) {
  maxBlockSize = frames;
  prepared = false;
}

void Plugin::resume() {
  if (!prepared) {
    prepare(hostSampleRate, maxBlockSize);
    prepared = true;
  }
  reset();
  midiInCount = 0;  // messages queued before a resume belong to no block
}

// Audio thread. No allocation, lock or system call; the denormal guard also
// restores the control state when process throws.
void Plugin::processBlock(float** inputs, float** outputs, int32_t frames, const Transport& transport) {
  ScopedFlushDenormals flush;

  if (!prepared) {
    prepare(hostSampleRate, maxBlockSize > 0 ? maxBlockSize : frames);
    prepared = true;
  }
  if (resetPending.exchange(false)) reset();
  if (frames > maxBlockSize) maxBlockSize = frames;

  const int32_t eventCount = std::min(std::max(midiInCount, 0), kMidiQueueSize);
  sortByOffset(midiIn.data(), eventCount);
  for (int32_t i = 0; i < eventCount; ++i) {
    if (midiIn[static_cast<std::size_t>(i)].offset >= frames) midiIn[static_cast<std::size_t>(i)].offset = frames - 1;
  }

  const BlockContext context{inputs, outputs,       numInputs,  numOutputs,    frames,
                             midiIn.data(), eventCount, hostSampleRate, transport};

  // In-place buffers carry the input and must not be cleared.
  if (outputs != nullptr) {
    for (int32_t k = 0; k < numOutputs; ++k) {
      float* out = outputs[k];
      if (out != nullptr && !isAmong(out, inputs, numInputs)) std::fill(out, out + frames, 0.0f);
    }
  }

  midiOutCount = 0;
  process(context);

  const float trim = outputTrim();
  if (trim != 1.0f && outputs != nullptr) {
    for (int32_t k = 0; k < numOutputs; ++k) {
      float* out = outputs[k];
      // A buffer the host passed for two outputs is trimmed once, not twice.
      if (out == nullptr || isAmong(out, outputs, k)) continue;
      for (int32_t i = 0; i < frames; ++i) out[i] *= trim;
    }
  }

  midiInCount = 0;
}

}  // namespace mpc
