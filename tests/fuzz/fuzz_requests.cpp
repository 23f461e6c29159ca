// Drives one instance with an arbitrary sequence of dispatcher requests,
// parameter callbacks and audio blocks, as a careless but well-formed host
// would: pointers are null or point at buffers of the sizes hosts use.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr std::size_t kHostBufferSize = 1024;
constexpr int32_t kMaxFrames = 4096;

enum class Action : uint8_t { Dispatch, SetParameter, GetParameter, Process };

void dispatchOne(AEffect* effect, fuzzing::FuzzInput& in) {
  // Opcodes in and out of range; effClose only ever comes last.
  int32_t opcode = static_cast<int32_t>(in.below(301)) - 100;
  if (opcode == effClose) opcode = effOpen;
  const auto index = in.take<int32_t>();
  auto value = static_cast<intptr_t>(in.take<int32_t>());
  const auto opt = in.take<float>();

  alignas(16) uint8_t buffer[kHostBufferSize] = {};
  VstEvents* events = nullptr;
  VstMidiEvent midi[4] = {};
  struct EventList {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[4];
  } list{};

  void* ptr = nullptr;
  switch (in.below(3)) {
    case 0:
      break;
    case 1: {
      std::size_t n = in.below(kHostBufferSize);
      if (n > in.remaining()) n = in.remaining();
      std::memcpy(buffer, in.bytes(n), n);
      buffer[kHostBufferSize - 1] = 0;  // texts a host passes are terminated
      ptr = buffer;
      break;
    }
    default:
      // An event list is the one record whose pointers the plug-in follows.
      list.numEvents = static_cast<int32_t>(in.below(5));
      for (int32_t i = 0; i < list.numEvents; ++i) {
        midi[i].type = in.below(2) == 0 ? kVstMidiType : kVstSysExType;
        midi[i].byteSize = sizeof(VstMidiEvent);
        midi[i].deltaFrames = in.take<int32_t>();
        const auto bytes = in.take<uint32_t>();
        std::memcpy(midi[i].midiData, &bytes, 3);
        list.events[i] = reinterpret_cast<VstEvent*>(&midi[i]);
      }
      events = reinterpret_cast<VstEvents*>(&list);
      ptr = events;
      break;
  }
  // The chunk request reads value bytes from ptr; a host never claims more
  // than it passes.
  if (opcode == effSetChunk) value = ptr == nullptr ? value : value % static_cast<intptr_t>(kHostBufferSize);
  if (opcode == effProcessEvents && ptr != nullptr && events == nullptr) ptr = nullptr;
  if (opcode != effProcessEvents && events != nullptr) ptr = buffer;
  effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void processOne(AEffect* effect, fuzzing::FuzzInput& in) {
  static std::vector<float> inL(kMaxFrames), inR(kMaxFrames), outL(kMaxFrames), outR(kMaxFrames);
  const auto frames = static_cast<int32_t>(in.below(kMaxFrames + 2)) - 1;
  const uint8_t shape = in.take<uint8_t>();
  const float seed = in.take<float>();
  for (int32_t i = 0; i < kMaxFrames; ++i) {
    const float x = std::sin(static_cast<float>(i) * 0.05f) * 0.8f;
    inL[static_cast<std::size_t>(i)] = (shape & 1) != 0 && i % 97 == 0 ? seed : x;
    inR[static_cast<std::size_t>(i)] = (shape & 2) != 0 ? -x : x;
  }
  float* inputs[2] = {inL.data(), inR.data()};
  float* outputs[2] = {outL.data(), outR.data()};
  const bool inPlace = (shape & 4) != 0;
  float** ins = (shape & 8) != 0 ? nullptr : inputs;
  effect->processReplacing(effect, ins, inPlace ? inputs : outputs, frames);
  if (frames > 0) {
    const auto n = static_cast<std::size_t>(frames);
    const float* left = inPlace ? inL.data() : outL.data();
    const float* right = inPlace ? inR.data() : outR.data();
    if (!fuzzing::outputsSound(left, n) || !fuzzing::outputsSound(right, n)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput in(data, size);
  AEffect* effect = fuzzing::openKelvane();
  int steps = 0;
  while (!in.empty() && steps++ < 64) {
    switch (static_cast<Action>(in.below(4))) {
      case Action::Dispatch:
        dispatchOne(effect, in);
        break;
      case Action::SetParameter:
        effect->setParameter(effect, static_cast<int32_t>(in.below(16)) - 2, in.take<float>());
        break;
      case Action::GetParameter: {
        const float v = effect->getParameter(effect, static_cast<int32_t>(in.below(16)) - 2);
        if (!(v >= 0.0f && v <= 1.0f)) std::abort();
        break;
      }
      case Action::Process:
        processOne(effect, in);
        break;
    }
  }
  fuzzing::closeEffect(effect);
  return 0;
}
