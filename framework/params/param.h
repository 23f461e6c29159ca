// Parameter descriptor and the mapping between normalized (0..1) and plain
// values. All arithmetic is single precision.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpc {

// Stored as a 32-bit integer; values other than these four behave as Float.
enum class ParamKind : int32_t {
  Float = 0,
  Int = 1,
  Bool = 2,
  Choice = 3,
};

// Limits a normalized value to 0..1. Written so that infinities clamp and the
// comparison order stays fixed; a NaN passes through for the caller to refuse.
inline float clamp01(float x) {
  if (x > 1.0f) return 1.0f;
  if (x < 0.0f) return 0.0f;
  return x;
}

struct Param {
  ParamKind kind = ParamKind::Float;
  std::string id;
  std::string name;
  std::string unit;
  float min = 0.0f;
  float max = 1.0f;
  float defaultValue = 0.0f;
  float skew = 1.0f;
  bool logarithmic = false;
  int32_t decimals = 2;
  bool automatable = true;
  std::vector<std::string> choices;

  Param() = default;
  // A choice parameter over the given names (taken over), starting at defaultIndex.
  Param(std::string id, std::string name, std::vector<std::string> choices, int32_t defaultIndex);

  float toPlain(float normalized) const;
  float toNormalized(float plain) const;
  // The value text for a plain value.
  std::string formatValue(float plain) const;
};

// The plain value a typed text stands for, by the parameter's kind (a choice
// name, "on"/"off" for a switch, otherwise a number); false when the text is
// rejected. Numbers parse the same way whatever the process locale.
bool parseValueText(const Param& param, const char* text, float& plain);

}  // namespace mpc
