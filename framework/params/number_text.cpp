#include "framework/params/number_text.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace mpc {
namespace {

// A double has at most 1074 fractional digits, so beyond this precision every
// further digit is a zero and no rounding can happen.
constexpr int kMaxExactDecimals = 1074;
// Sign, 309 integer digits, the point and kMaxExactDecimals digits.
constexpr std::size_t kFixedBufferSize = 1400;

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::string formatFixed(double value, int decimals, std::size_t maxChars) {
  if (decimals < 0) decimals = 6;  // printf treats a negative precision as omitted
  const int exact = std::min(decimals, kMaxExactDecimals);
  char buffer[kFixedBufferSize];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, exact);
  std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
  if (result.ec == std::errc() && std::isfinite(value)) {
    // Finite value printed with fewer digits than asked: the rest are zeros.
    const std::size_t missing = static_cast<std::size_t>(decimals - exact);
    text.append(std::min(missing, maxChars + 1), '0');
  }
  if (text.size() > maxChars) text.resize(maxChars);
  return text;
}

std::string formatShortest9(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
  return std::string(buffer, result.ptr);
}

bool parseNumber(const char* text, double& value) {
  char* end = nullptr;
  const locale_t locale = cLocale();
  const double parsed = locale != static_cast<locale_t>(nullptr) ? strtod_l(text, &end, locale)
                                                                 : std::strtod(text, &end);
  if (end == text) return false;
  value = parsed;
  return true;
}

}  // namespace mpc
