// Parameter registration and the two stores every value change passes through.
#include "framework/params/store.h"

#include <cmath>

namespace mpc {

int32_t registerParam(std::vector<Param>& params, ValueCells& cells, const Param& descriptor) {
  params.push_back(descriptor);
  // A default that maps to NaN (a NaN default, say) starts at 0: no cell ever
  // holds a NaN.
  const float initial = descriptor.toNormalized(descriptor.defaultValue);
  cells.push_back(std::make_unique<std::atomic<float>>(std::isnan(initial) ? 0.0f : initial));
  return static_cast<int32_t>(params.size()) - 1;
}

// A NaN never reaches a cell: it would turn into NaN coefficients and filter
// state and silence the instance until the next reset.
bool storeNormalized(const std::vector<Param>& params, ValueCells& cells, int32_t index, float normalized,
                     float& plain) {
  if (!isValidIndex(params, index) || std::isnan(normalized)) return false;
  const float stored = clamp01(normalized);
  cells[static_cast<std::size_t>(index)]->store(stored, std::memory_order_relaxed);
  plain = params[static_cast<std::size_t>(index)].toPlain(stored);
  return true;
}

bool normalizedForPlain(const std::vector<Param>& params, int32_t index, float plain, float& normalized) {
  if (!isValidIndex(params, index) || std::isnan(plain)) return false;
  normalized = params[static_cast<std::size_t>(index)].toNormalized(plain);
  return !std::isnan(normalized);
}

}  // namespace mpc
