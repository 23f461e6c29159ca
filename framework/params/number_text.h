// Number texts that do not depend on the process locale: hosts commonly call
// setlocale at start-up, and a decimal comma must never reach a display text,
// a typed value or the JSON descriptor.
#pragma once

#include <string>

namespace mpc {

// The text "%.*f" gives in the C locale, cut at maxChars characters.
std::string formatFixed(double value, int decimals, std::size_t maxChars = 63);

// The text "%.9g" gives in the C locale.
std::string formatShortest9(double value);

// Parses like strtod in the C locale: leading white space is skipped and
// trailing text ignored. Returns false when no character was consumed.
bool parseNumber(const char* text, double& value);

}  // namespace mpc
