/*
 * Converts parameter values between the normalized 0..1 form, the plain form and text. toPlain and
 * toNormalized pick their curve from the same kind, range, skew and log flag, so a change to a
 * curve in one needs its inverse in the other. formatValue and parseValueText work on plain values
 * only, and a parsed number is not limited to the range until it goes through toNormalized.
 */
#include "framework/params/param.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "framework/params/number_text.h"

namespace mpc {
namespace {

// A ratio scale needs both ends above zero; otherwise the log flag is ignored and the skew curve
// applies.
bool geometric(const Param& p) { return p.logarithmic && p.min > 0.0f && p.max > 0.0f; }

}  // namespace

Param::Param(std::string id_, std::string name_, std::vector<std::string> choices_, int32_t defaultIndex)
    : kind(ParamKind::Choice),
      id(std::move(id_)),
      name(std::move(name_)),
      choices(std::move(choices_)) {
  min = 0.0f;
  max = choices.empty() ? 0.0f : static_cast<float>(choices.size() - 1);
  defaultValue = static_cast<float>(defaultIndex);
}

float Param::toPlain(float normalized) const {
  const float x = clamp01(normalized);
  switch (kind) {
    case ParamKind::Int:
      return roundf(min + (max - min) * x);
    case ParamKind::Bool:
      return x >= 0.5f ? 1.0f : 0.0f;
    case ParamKind::Choice: {
      const auto n = static_cast<long>(choices.size());
      if (n < 2) return 0.0f;
      // With 5 names, 0.6 gives 2.4 and picks index 2. The limits below also bound whatever a NaN
      // rounds to, since clamp01 lets it through.
      long k = lroundf(x * static_cast<float>(n - 1));
      if (k < 0) k = 0;
      if (k > n - 1) k = n - 1;
      return static_cast<float>(k);
    }
    case ParamKind::Float:
    default:
      // With min 20 and max 20000, 0.5 gives 20 * sqrt(1000), about 632.
      if (geometric(*this)) return min * powf(max / min, x);
      if (skew == 1.0f) return min + (max - min) * x;
      return min + (max - min) * powf(x, 1.0f / skew);
  }
}

float Param::toNormalized(float plain) const {
  if (kind == ParamKind::Choice) {
    const auto n = choices.size();
    if (n < 2) return 0.0f;
    return clamp01(plain / static_cast<float>(n - 1));
  }
  if (kind == ParamKind::Bool) return plain >= 0.5f ? 1.0f : 0.0f;

  if (max == min) return 0.0f;
  // min may be larger than max, so the limits are sorted first. Clamping to them keeps negative
  // arguments out of logf and powf below; a NaN fails both comparisons and stays NaN.
  const float lo = fminf(min, max);
  const float hi = fmaxf(min, max);
  float p = plain;
  if (p < lo) p = lo;
  if (p > hi) p = hi;
  if (kind == ParamKind::Int) return clamp01((p - min) / (max - min));
  if (geometric(*this)) return clamp01(logf(p / min) / logf(max / min));
  const float t = (p - min) / (max - min);
  if (skew == 1.0f) return clamp01(t);
  // Inverse of the power in toPlain: with skew 0.5 over 0..100, 0.5 becomes 25, and 25 gives
  // 0.25^0.5 = 0.5.
  return clamp01(powf(t, skew));
}

std::string Param::formatValue(float plain) const {
  switch (kind) {
    case ParamKind::Int:
      return std::to_string(static_cast<int>(lroundf(plain)));  // as "%d"
    case ParamKind::Choice: {
      if (choices.empty()) return std::string();
      long k = lroundf(plain);
      if (k < 0) k = 0;
      const auto last = static_cast<long>(choices.size() - 1);
      if (k > last) k = last;
      return choices[static_cast<std::size_t>(k)];
    }
    case ParamKind::Bool:
      return plain >= 0.5f ? "On" : "Off";
    case ParamKind::Float:
    default: {
      std::string text = formatFixed(static_cast<double>(plain), decimals, 63);
      // A value that prints as zero never shows a minus sign.
      if (!text.empty() && text[0] == '-' &&
          text.find_first_not_of("0.", 1) == std::string::npos) {
        text.erase(0, 1);
      }
      return text;
    }
  }
}

bool parseValueText(const Param& param, const char* text, float& plain) {
  if (param.kind == ParamKind::Choice) {
    for (std::size_t i = 0; i < param.choices.size(); ++i) {
      if (param.choices[i] == text) {
        plain = static_cast<float>(i);
        return true;
      }
    }
    return false;
  }
  // Other text for a switch falls through to the number parse, so "1" is accepted too.
  if (param.kind == ParamKind::Bool) {
    if (std::strcmp(text, "on") == 0 || std::strcmp(text, "On") == 0) {
      plain = 1.0f;
      return true;
    }
    if (std::strcmp(text, "off") == 0 || std::strcmp(text, "Off") == 0) {
      plain = 0.0f;
      return true;
    }
  }
  double parsed = 0.0;
  if (!parseNumber(text, parsed) || std::isnan(parsed)) return false;
  plain = static_cast<float>(parsed);
  return true;
}

}  // namespace mpc
