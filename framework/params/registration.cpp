// Parameter registration and the two stores every value change passes through.
#include <cassert>
#include <cmath>

#include "framework/host/plugin.h"
#include "framework/params/param_count.h"

namespace mpc {
namespace {

float clamp01(float x) {
  if (x > 1.0f) return 1.0f;
  if (x < 0.0f) return 0.0f;
  return x;
}

}  // namespace

int32_t Plugin::addParameter(const Param& descriptor) {
  params.push_back(descriptor);
  // A default that maps to NaN (a NaN default, say) starts at 0: no cell ever
  // holds a NaN.
  const float initial = descriptor.toNormalized(descriptor.defaultValue);
  paramValues.push_back(std::make_unique<std::atomic<float>>(std::isnan(initial) ? 0.0f : initial));
  return numParams() - 1;
}

bool checkParameterCount(const Plugin& plugin, int32_t expected) {
  if (plugin.numParams() == expected) return true;
  pluginLog("%s: parameter count mismatch", plugin.name != nullptr ? plugin.name : "");
  return false;
}

// A NaN never reaches a cell: it would turn into NaN coefficients and filter
// state and silence the instance until the next reset.
void Plugin::setParameterNormalized(int32_t index, float normalized) {
  if (!isValidParam(index) || std::isnan(normalized)) return;
  const float stored = clamp01(normalized);
  paramValues[static_cast<std::size_t>(index)]->store(stored, std::memory_order_relaxed);
  parameterChanged(index, params[static_cast<std::size_t>(index)].toPlain(stored));
}

void Plugin::setParameterPlain(int32_t index, float plain) {
  if (!isValidParam(index) || std::isnan(plain)) return;
  const float normalized = params[static_cast<std::size_t>(index)].toNormalized(plain);
  if (std::isnan(normalized)) return;
  setParameterNormalized(index, normalized);
}

}  // namespace mpc
