// Restores a state chunk from arbitrary bytes, then checks that what the
// instance saves afterwards restores to exactly the same values.
#include <cstdlib>
#include <vector>

#include "tests/fuzz/fuzz_input.h"

namespace {

std::vector<uint8_t> saveChunk(AEffect* effect) {
  void* data = nullptr;
  const intptr_t size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  AEffect* first = fuzzing::openKelvane();
  std::vector<uint8_t> input(data, data + size);  // exact-size copy: reads past it are caught
  first->dispatcher(first, effSetChunk, 0, static_cast<intptr_t>(size), input.data(), 0.0f);
  for (int32_t i = 0; i < first->numParams; ++i) {
    const float v = first->getParameter(first, i);
    if (!(v >= 0.0f && v <= 1.0f)) std::abort();
  }
  const std::vector<uint8_t> saved = saveChunk(first);

  AEffect* second = fuzzing::openKelvane();
  if (second->dispatcher(second, effSetChunk, 0, static_cast<intptr_t>(saved.size()),
                         const_cast<uint8_t*>(saved.data()), 0.0f) != 1) {
    std::abort();
  }
  for (int32_t i = 0; i < first->numParams; ++i) {
    const float a = first->getParameter(first, i);
    const float b = second->getParameter(second, i);
    if (std::memcmp(&a, &b, sizeof a) != 0) std::abort();
  }
  if (saveChunk(second) != saved) std::abort();

  fuzzing::closeEffect(first);
  fuzzing::closeEffect(second);
  return 0;
}
