// Parameter descriptors for tests that declare their own small effects.
#pragma once

#include <string>

#include "framework/params/param.h"

namespace testing_params {

// The identifier is also the name.
inline mpc::Param makeParam(const std::string& id, mpc::ParamKind kind, float min, float max, float defaultValue,
                            bool logarithmic = false) {
  mpc::Param p;
  p.id = id;
  p.name = id;
  p.kind = kind;
  p.min = min;
  p.max = max;
  p.defaultValue = defaultValue;
  p.logarithmic = logarithmic;
  return p;
}

inline mpc::Param floatParam(const std::string& id, float min, float max, float defaultValue) {
  return makeParam(id, mpc::ParamKind::Float, min, max, defaultValue);
}

}  // namespace testing_params
