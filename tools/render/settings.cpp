/*
 * Turns typed names and values into plug-in settings and turns settings back into text. Typed text
 * goes through interpretValue, which yields a plain number text without a unit or a full choice
 * name, and applyValue passes that to the plug-in after reporting values out of range. In the
 * other direction exactText finds the shortest decimal text by typing candidates into the plug-in
 * and restoring what it held, so even the describing functions need a plug-in they may change for
 * a moment. Comparisons with factory programs allow a small tolerance. Refusals are thrown as
 * Failure, with a message for the user.
 */
#include "tools/render/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/render/failure.h"

namespace render {
namespace {

// Works byte by byte, so in the C locale only the letters A to Z change.
std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strips spaces and tabs only; blank text comes back empty.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// "a, b or c"
std::string alternatives(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  return text;
}

// Six significant digits, for messages only: a float just off 0.7 shows as 0.7. Values for the
// plug-in are not printed with this.
std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The units a musician may type for a parameter, and what one of them is
// worth in the parameter's own unit; the first is the own unit.
struct UnitForm {
  // Null stands for the parameter's own unit as the plug-in spells it.
  const char* suffix;
  double factor;
};

std::vector<UnitForm> unitForms(const std::string& unit) {
  const std::string own = lowerCase(unit);
  if (own == "ms") return {{"ms", 1.0}, {"s", 1000.0}};
  if (own == "hz") return {{"hz", 1.0}, {"khz", 1000.0}, {"k", 1000.0}};
  // Without a unit there is no form at all, so numberValue refuses any suffix.
  if (own.empty()) return {};
  return {{nullptr, 1.0}};
}

// "700, 700ms or 0.7s", from the parameter's default value.
std::string acceptedForms(const ParamInfo& p) {
  const double example = p.defaultValue;
  std::vector<std::string> forms{number(example)};
  const std::vector<UnitForm> units = unitForms(p.unit);
  for (const UnitForm& u : units) {
    if (u.suffix == nullptr) {
      forms.push_back(number(example) + p.unit);
    } else {
      std::string shown = u.suffix;
      if (shown == "hz") shown = "Hz";
      if (shown == "khz") shown = "kHz";
      // Divides where numberValue multiplies: 700 ms is shown as 0.7s.
      forms.push_back(number(example / u.factor) + shown);
    }
  }
  std::string text = p.id + " takes a number";
  if (!p.unit.empty()) text += " in " + p.unit;
  // Only the bare number is there when the parameter has no unit.
  if (forms.size() == 1) return text + " (" + forms[0] + ")";
  return text + ": " + alternatives(forms);
}

std::string rangeText(const ParamInfo& p) {
  // A negative minimum takes the word, so that -12 to 12 is not shown as -12-12.
  std::string text = number(p.min) + (p.min < 0.0 ? " to " : "-") + number(p.max);
  return p.unit.empty() ? text : text + " " + p.unit;
}

// Numbers in the C locale: the tool never switches locale.
bool leadingNumber(const std::string& text, double& value, std::size_t& used) {
  const char* start = text.c_str();
  char* end = nullptr;
  // strtod stops at the first character that does not fit, and used tells the caller where a unit
  // may begin. It also takes inf and nan, and gives infinity on overflow; the finite test refuses
  // these.
  value = std::strtod(start, &end);
  used = static_cast<std::size_t>(end - start);
  return used > 0 && std::isfinite(value);
}

// Splits the text into number and unit and converts to the parameter's own unit. For a parameter
// in ms, 0.7s has the factor 1000 and becomes 700, and a number without a suffix is taken as ms.
TypedValue numberValue(const ParamInfo& p, const std::string& typed) {
  const std::string text = trimmed(typed);
  double value = 0.0;
  std::size_t used = 0;
  if (text.empty() || !leadingNumber(text, value, used)) throw Failure(kExitSetting, "not a number; " + acceptedForms(p));
  const std::string suffix = lowerCase(trimmed(text.substr(used)));
  double factor = 1.0;
  if (!suffix.empty()) {
    bool known = false;
    for (const UnitForm& u : unitForms(p.unit)) {
      const std::string form = u.suffix != nullptr ? u.suffix : lowerCase(p.unit);
      if (suffix == form) {
        factor = u.factor;
        known = true;
      }
    }
    if (!known) throw Failure(kExitSetting, "'" + text.substr(used) + "' is not a unit " + p.id + " takes; " + acceptedForms(p));
  }
  TypedValue result;
  result.value = value * factor;
  // In its own unit the number goes on as typed, with the suffix dropped, so that no digits are
  // lost or added. A converted one is printed with 17 digits, enough to give the same double when
  // read back.
  if (factor == 1.0) {
    result.text = text.substr(0, used);
  } else {
    char converted[40];
    std::snprintf(converted, sizeof converted, "%.17g", result.value);
    result.text = converted;
  }
  return result;
}

// Only notes what the plug-in will do; the value itself stays as typed. applyValue turns the note
// into a warning or a refusal.
void checkLimits(const ParamInfo& p, TypedValue& v) {
  // The plug-in narrows to single precision before it limits.
  const double value = static_cast<float>(v.value);
  if (value < p.min) v.limit = "is below the range " + rangeText(p) + "; using " + number(p.min);
  if (value > p.max) v.limit = "is above the range " + rangeText(p) + "; using " + number(p.max);
}

}  // namespace

// Exact names are tried over the whole list before any prefix, so with Hall and Hall 2 the text
// hall means the first. The caller gets an index, or two or more candidates when a prefix is
// ambiguous, or neither.
NameMatch matchName(const std::vector<std::string>& names, const std::string& typed, bool allowPrefix) {
  NameMatch match;
  const std::string wanted = lowerCase(typed);
  // Empty text would otherwise be a prefix of every name.
  if (wanted.empty()) return match;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (lowerCase(names[i]) == wanted) {
      match.index = static_cast<int32_t>(i);
      return match;
    }
  }
  if (!allowPrefix) return match;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (lowerCase(names[i]).compare(0, wanted.size(), wanted) == 0) match.candidates.push_back(names[i]);
  }
  if (match.candidates.size() == 1) {
    // A single candidate is settled, so the list is cleared and a caller can take candidates to
    // mean ambiguity.
    match.index = static_cast<int32_t>(std::find(names.begin(), names.end(), match.candidates[0]) - names.begin());
    match.candidates.clear();
  }
  return match;
}

// Tries an exact name, then a number, then a prefix. A program whose whole name is a number is
// therefore found by name first.
int32_t findProgram(PluginHost& plugin, const std::string& typed) {
  std::vector<std::string> names;
  std::string known;
  for (int32_t i = 0; i < plugin.numPrograms(); ++i) {
    names.push_back(plugin.programName(i));
    known += (i == 0 ? "" : ", ") + std::to_string(i) + " " + names.back();
  }
  const NameMatch exact = matchName(names, typed, false);
  if (exact.index >= 0) return exact.index;
  const bool digits = !typed.empty() && std::all_of(typed.begin(), typed.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Five digits at most keep std::stoi within the range of int.
  if (digits && typed.size() < 6 && std::stoi(typed) < plugin.numPrograms()) return std::stoi(typed);
  // Digits are not tried as a prefix: an index past the end is refused and does not pick a program
  // whose name begins with those digits.
  const NameMatch match = matchName(names, typed, !digits);
  if (match.index >= 0) return match.index;
  if (!match.candidates.empty()) {
    throw Failure(kExitSetting, "ambiguous program '" + typed + "' (" + alternatives(match.candidates) + "?)");
  }
  throw Failure(kExitSetting, "unknown program '" + typed + "' (programs: " + known + ")");
}

// The result refers into description.params, so the description must outlive it and its list must
// not change meanwhile.
const ParamInfo& findParam(const Description& description, const std::string& typed, bool allowPrefix) {
  std::vector<std::string> ids;
  for (const ParamInfo& p : description.params) ids.push_back(p.id);
  const NameMatch match = matchName(ids, typed, allowPrefix);
  if (match.index >= 0) return description.params[static_cast<std::size_t>(match.index)];
  if (!match.candidates.empty()) {
    throw Failure(kExitSetting, "ambiguous parameter '" + typed + "' (" + alternatives(match.candidates) + "?)");
  }
  throw Failure(kExitSetting, "unknown parameter '" + typed + "' (ids: " + joined(ids) + ")");
}

// The range is checked only for numbers; names and indices come from the parameter's own list.
// Failures carry no parameter name or place, which applyValue puts in front.
TypedValue interpretValue(const ParamInfo& p, const std::string& typed) {
  const std::string text = trimmed(typed);
  if (p.kind == "choice") {
    // Names go before indices: with the choices 2x and 4x, the text 2 means 2x and not the third
    // choice.
    const NameMatch match = matchName(p.choices, text, true);
    if (match.index >= 0) return TypedValue{p.choices[static_cast<std::size_t>(match.index)], static_cast<double>(match.index), {}};
    if (!match.candidates.empty()) {
      throw Failure(kExitSetting, "ambiguous (" + alternatives(match.candidates) + "?)");
    }
    // Or its index, as a switch takes 0 and 1.
    const bool digits = !text.empty() && text.size() < 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && static_cast<std::size_t>(std::stoi(text)) < p.choices.size()) {
      const auto index = static_cast<std::size_t>(std::stoi(text));
      return TypedValue{p.choices[index], static_cast<double>(index), {}};
    }
    throw Failure(kExitSetting, "expected one of " + joined(p.choices) + ", or its index from 0 to " +
                                    std::to_string(p.choices.size() - 1));
  }
  TypedValue result;
  if (p.kind == "bool") {
    const std::string word = lowerCase(text);
    if (word == "on" || word == "off") return TypedValue{word == "on" ? "On" : "Off", word == "on" ? 1.0 : 0.0, {}};
    std::size_t used = 0;
    // The number must use up the whole text, as a switch has no unit.
    if (!leadingNumber(text, result.value, used) || used != text.size()) {
      throw Failure(kExitSetting, "expected On, Off or a number");
    }
    result.text = text;
  } else {
    result = numberValue(p, text);
  }
  checkLimits(p, result);
  return result;
}

void Reporter::warn(const std::string& message) const {
  // A null stream keeps warnings quiet. Messages can hold bytes typed by the user or read from a
  // file, so control characters are escaped before they reach a terminal.
  if (stream != nullptr) std::fprintf(stream, "kelvane-render: warning: %s\n", printable(message).c_str());
}

void Reporter::limited(const std::string& message) const {
  if (strict) throw Failure(kExitSetting, message + " (refused under --strict)");
  warn(message);
}

void applyValue(PluginHost& plugin, const ParamInfo& param, const std::string& typed, const std::string& where,
                const Reporter& reporter) {
  TypedValue value;
  try {
    value = interpretValue(param, typed);
  } catch (const Failure& failure) {
    throw Failure(failure.code, where + ": " + failure.message());
  }
  // Comes before typeValue, so that under strict the plug-in still holds its old value when this
  // throws.
  if (!value.limit.empty()) reporter.limited(where + " " + value.limit);
  if (!plugin.typeValue(param.index, value.text)) {
    throw Failure(kExitSetting, where + ": the plug-in rejects '" + value.text + "'");
  }
}

namespace {

// The length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are no valid sequence (overlong forms and surrogates included).
std::size_t utf8Sequence(const std::string& text, std::size_t i, uint32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  std::size_t length = 0;
  uint32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    // C0 and C1 could only begin overlong forms, and a lead byte above F4 only code points past
    // 10FFFF, so neither is accepted.
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, and the loop below can read its
  // bytes without going past the end.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
    // Each further byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 0x29, which is E9.
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3Fu);
  }
  // The minimum catches overlong forms such as E0 80 80, whose lead byte alone is allowed.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t codePoint = 0;
    const std::size_t length = utf8Sequence(text, i, codePoint);
    char escaped[8];
    if (length == 0) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(text[i])));
      shown += escaped;
      // Skips just the one bad byte, so a valid character right behind it is still shown.
      ++i;
      continue;
    }
    // C0 and C1 controls and DEL.
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(codePoint));
      shown += escaped;
    } else {
      shown.append(text, i, length);
    }
    i += length;
  }
  return shown;
}

// Beyond this a float's value is no longer told apart.
constexpr int kMostDecimals = 9;

// The tolerance grows with b: 0.0001 around 0 and about 0.07 around 700. Callers pass the
// program's value as b.
bool sameValue(double a, double b) { return std::fabs(a - b) <= (std::fabs(b) + 1.0) * 1e-4; }

namespace {

// How many parameters differ from a program's values.
int differences(const std::vector<float>& values, const ProgramInfo& program) {
  int count = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i >= program.values.size() || !sameValue(values[i], program.values[i])) ++count;
  }
  return count;
}

std::string valueText(PluginHost& plugin, const ParamInfo& p) {
  const std::string label = plugin.paramLabel(p.index);
  return shownValue(plugin, p) + (label.empty() ? "" : " " + label);
}

// Digits after the point.
int decimalsIn(const std::string& number) {
  const std::size_t point = number.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(number.size() - point - 1);
}

}  // namespace

// Types the value with more and more decimals until the plug-in holds exactly the normalized value
// it held before. For 0.25 it tries 0, 0.2 and 0.25 and takes the first that matches.
// fewestDecimals is where it starts, so the text can have more decimals but not fewer, unless the
// fallback is used.
std::string exactText(PluginHost& plugin, const ParamInfo& p, int fewestDecimals) {
  const float held = plugin.normalizedValue(p.index);
  const std::vector<float> values = plugin.plainValues();
  const double plain = static_cast<std::size_t>(p.index) < values.size() ? values[static_cast<std::size_t>(p.index)] : 0.0;
  std::string text;
  for (int decimals = fewestDecimals; decimals <= kMostDecimals && text.empty(); ++decimals) {
    char candidate[64];
    std::snprintf(candidate, sizeof candidate, "%.*f", decimals, plain);
    if (plugin.typeValue(p.index, candidate) && plugin.normalizedValue(p.index) == held) text = candidate;
  }
  if (text.empty()) {
    char exact[64];
    // Nine significant digits are enough to tell any two floats apart, so this stands in when no
    // candidate gave the held value.
    std::snprintf(exact, sizeof exact, "%.9g", plain);
    text = exact;
  }
  // The candidates have changed the parameter, and even a matching one came by way of text; this
  // puts back the held value itself.
  plugin.setParameter(p.index, held);
  return text;
}

std::string shownValue(PluginHost& plugin, const ParamInfo& p) {
  const std::string display = plugin.paramDisplay(p.index);
  if (p.kind == "choice" || p.kind == "bool") return display;
  // Starts from the decimals the plug-in displays, so 350.0 is not shortened to 350.
  return exactText(plugin, p, decimalsIn(display));
}

// Gives the first program whose values all match within the tolerance, or -1 when none does.
int32_t programHoldingValues(PluginHost& plugin) {
  const std::vector<float> values = plugin.plainValues();
  const std::vector<ProgramInfo>& programs = plugin.description().programs;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (differences(values, programs[i]) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t closestProgram(PluginHost& plugin) {
  const std::vector<float> values = plugin.plainValues();
  const std::vector<ProgramInfo>& programs = plugin.description().programs;
  int32_t best = -1;
  int fewest = 0;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const int count = differences(values, programs[i]);
    // Only a smaller count replaces the best, so on a tie the lower index wins. The result is -1
    // only when there are no programs.
    if (best < 0 || count < fewest) {
      best = static_cast<int32_t>(i);
      fewest = count;
    }
  }
  return best;
}

std::string describeValues(PluginHost& plugin) {
  std::vector<std::string> items;
  for (const ParamInfo& p : plugin.description().params) items.push_back(p.id + " " + valueText(plugin, p));
  return joined(items);
}

// An empty result means either that nothing differs or that the program is outside the list.
std::string describeChanges(PluginHost& plugin, int32_t program) {
  const Description& description = plugin.description();
  if (program < 0 || static_cast<std::size_t>(program) >= description.programs.size()) return {};
  // Taken once before the loop, as valueText types candidates into the plug-in while the list is
  // built.
  const std::vector<float> values = plugin.plainValues();
  const ProgramInfo& from = description.programs[static_cast<std::size_t>(program)];
  std::vector<std::string> items;
  for (const ParamInfo& p : description.params) {
    const auto i = static_cast<std::size_t>(p.index);
    // The parameter's index picks its value in both lists. One the program has no value for is
    // listed as changed, as differences counts it.
    if (i < values.size() && (i >= from.values.size() || !sameValue(values[i], from.values[i]))) {
      items.push_back(p.id + " " + valueText(plugin, p));
    }
  }
  return joined(items);
}

}  // namespace render
