// The block driver behind processReplacing: lifecycle, MIDI delivery, the
// host's transport, output clearing and trim around the effect's process.
#include <algorithm>

#include "framework/host/denormals.h"
#include "framework/host/plugin.h"

namespace mpc {
namespace {

// What the transport is built from: ppq position, tempo, bars, cycle, signature.
constexpr intptr_t kTimeRequestMask =
    kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid;
static_assert(kTimeRequestMask == 15872, "time request mask");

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

Transport transportFrom(const VstTimeInfo* info) {
  Transport t;
  if (info == nullptr) return t;
  const int32_t flags = info->flags;
  t.valid = true;
  t.playing = (flags & kVstTransportPlaying) != 0;
  t.looping = (flags & kVstTransportCycleActive) != 0;
  t.recording = (flags & kVstTransportRecording) != 0;
  t.ppqValid = (flags & kVstPpqPosValid) != 0;
  t.tempoValid = (flags & kVstTempoValid) != 0;
  if (t.tempoValid) t.tempo = info->tempo;
  if (t.ppqValid) t.ppqPosition = info->ppqPos;
  if ((flags & kVstBarsValid) != 0) t.barStartPpq = info->barStartPos;
  if ((flags & kVstCyclePosValid) != 0) {
    t.loopStartPpq = info->cycleStartPos;
    t.loopEndPpq = info->cycleEndPos;
  }
  if ((flags & kVstTimeSigValid) != 0) {
    t.timeSigNumerator = info->timeSigNumerator;
    t.timeSigDenominator = info->timeSigDenominator;
  }
  t.samplePosition = info->samplePos;
  return t;
}

bool isAmong(const float* buffer, float** channels, int32_t count) {
  if (channels == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (channels[i] == buffer) return true;
  }
  return false;
}

}  // namespace

// Audio thread. No allocation, lock or system call; the denormal guard also
// restores the control state when process throws.
void Plugin::processBlock(float** inputs, float** outputs, int32_t frames) {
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

  const auto* timeInfo =
      reinterpret_cast<const VstTimeInfo*>(callHost(audioMasterGetTime, 0, kTimeRequestMask, nullptr, 0.0f));
  const BlockContext context{inputs,   outputs,       numInputs,      numOutputs,
                             frames,   midiIn.data(), eventCount,     hostSampleRate,
                             transportFrom(timeInfo)};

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

  const int32_t outCount = std::min(midiOutCount, kMidiQueueSize);
  if (outCount > 0 && audioMaster != nullptr && effectRecord != nullptr && sendsMidi) {
    for (int32_t k = 0; k < outCount; ++k) {
      const MidiEvent& message = midiOut[static_cast<std::size_t>(k)];
      VstMidiEvent& record = midiOutRecords[k];
      record = VstMidiEvent{};
      record.type = kVstMidiType;
      record.byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
      record.deltaFrames = message.offset;
      for (int b = 0; b < 3; ++b) record.midiData[b] = static_cast<char>(message.data[b]);
      midiOutPointers[k] = reinterpret_cast<VstEvent*>(&record);
    }
    midiOutList.numEvents = outCount;
    midiOutList.reserved = 0;
    std::copy(midiOutPointers, midiOutPointers + outCount, midiOutList.events);
    callHost(audioMasterProcessEvents, 0, 0, &midiOutList, 0.0f);
    midiOutCount = 0;
  }
}

}  // namespace mpc
