// The set-all-values request with arbitrary counts and plain values (NaN,
// infinities, denormals), followed by a block and a read-back of every value.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/fuzz/fuzz_input.h"

namespace {
constexpr intptr_t kDescriptorCode = 0x4D506373;  // 'MPcs'
enum : intptr_t { kSetAll = 2, kGetAll = 3 };
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput in(data, size);
  AEffect* effect = fuzzing::openKelvane();
  const int32_t numParams = effect->numParams;

  // A count that usually matches, so the values themselves get exercised.
  struct {
    int32_t count;
    float values[64];
  } request{};
  request.count = in.below(4) == 0 ? in.take<int32_t>() : numParams;
  for (float& v : request.values) v = in.take<float>();
  const intptr_t answer = effect->dispatcher(effect, effVendorSpecific, kDescriptorCode, kSetAll, &request, 0.0f);
  if (answer != (request.count == numParams ? numParams : 0)) std::abort();

  std::vector<float> in0(256, 0.25f), out0(256), out1(256);
  float* inputs[2] = {in0.data(), in0.data()};
  float* outputs[2] = {out0.data(), out1.data()};
  effect->processReplacing(effect, inputs, outputs, 256);
  if (!fuzzing::outputsSound(out0.data(), out0.size()) || !fuzzing::outputsSound(out1.data(), out1.size())) {
    std::abort();
  }

  float plain[64] = {};
  if (effect->dispatcher(effect, effVendorSpecific, kDescriptorCode, kGetAll, plain, 0.0f) != numParams) std::abort();
  for (int32_t i = 0; i < numParams; ++i) {
    if (std::isnan(plain[i])) std::abort();
    const float v = effect->getParameter(effect, i);
    if (!(v >= 0.0f && v <= 1.0f)) std::abort();
  }
  fuzzing::closeEffect(effect);
  return 0;
}
