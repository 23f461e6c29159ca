// Arbitrary event lists between blocks: kinds, offsets, status bytes, counts
// beyond the queue, null entries.
#include <cstdlib>
#include <vector>

#include "tests/fuzz/fuzz_input.h"

// Up to four rounds run on one instance, so what earlier events left behind meets the later ones.
// Input that ends inside a round reads as zeros until the round is done.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput in(data, size);
  AEffect* effect = fuzzing::openKelvane();
  std::vector<float> inL(512), inR(512), outL(512), outR(512);
  for (int round = 0; round < 4 && !in.empty(); ++round) {
    const auto count = static_cast<int32_t>(in.below(1100));
    std::vector<VstMidiEvent> records(static_cast<std::size_t>(count));
    // The list header, then count pointers.
    std::vector<intptr_t> storage(2 + static_cast<std::size_t>(count) + 2);
    // Storage of pointer-sized words gives the list the alignment it needs, and the two spare
    // words cover the declared entries even when count is 0.
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = count;
    VstEvent** slots = list->events;  // the list runs past its declared two entries
    for (int32_t i = 0; i < count; ++i) {
      VstMidiEvent& e = records[static_cast<std::size_t>(i)];
      const uint8_t kind = in.take<uint8_t>();
      // The low three bits choose a type from 0 to 7 and the top bit a null slot, independently:
      // 0x81 gives type 1 with a null entry.
      e.type = kind % 8;
      e.byteSize = sizeof(VstMidiEvent);
      // Signed 16 bits reach offsets before the block as well as far past its at most 512 frames.
      e.deltaFrames = in.take<int16_t>();
      const auto bytes = in.take<uint32_t>();
      std::memcpy(e.midiData, &bytes, sizeof e.midiData);
      slots[i] = (kind & 0x80) != 0 ? nullptr : reinterpret_cast<VstEvent*>(&e);
    }
    effect->dispatcher(effect, effProcessEvents, 0, 0, list, 0.0f);
    const auto frames = static_cast<int32_t>(in.below(512)) + 1;
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    effect->processReplacing(effect, inputs, outputs, frames);
    if (!fuzzing::outputsSound(outL.data(), static_cast<std::size_t>(frames))) std::abort();
  }
  fuzzing::closeEffect(effect);
  return 0;
}
