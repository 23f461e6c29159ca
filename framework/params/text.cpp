/*
 * Tries the plug-in's own formatParameter first and falls back to the parameter's formatValue.
 */
#include "framework/host/plugin.h"

namespace mpc {

std::string Plugin::getParameterDisplay(int32_t index) {
  std::string text;
  const float plain = plainValue(index);
  if (formatParameter(index, plain, text)) return text;
  return params[static_cast<std::size_t>(index)].formatValue(plain);
}

}  // namespace mpc
