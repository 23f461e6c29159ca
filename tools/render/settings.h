// Turning what a musician types into what the plug-in is told: names matched
// without regard to case (or by an unambiguous beginning), values in the
// parameter's own unit or a related one, limits reported instead of applied
// silently.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/render/descriptor.h"
#include "tools/render/plugin_host.h"

namespace render {

struct NameMatch {
  int32_t index = -1;                   // the match, -1 when none or ambiguous
  std::vector<std::string> candidates;  // two or more when the beginning is ambiguous
};

// An exact match ignoring case wins; else, when allowed, the one name that
// begins with the text (ignoring case).
NameMatch matchName(const std::vector<std::string>& names, const std::string& typed, bool allowPrefix);

// Throws Failure (kExitSetting) naming the candidates or the known programs.
int32_t findProgram(PluginHost& plugin, const std::string& typed);
// Throws Failure (kExitSetting) naming the candidates or the known ids.
const ParamInfo& findParam(const Description& description, const std::string& typed, bool allowPrefix);

// A value as the plug-in is to receive it.
struct TypedValue {
  std::string text;    // passed to the plug-in's typed-text entry
  double value = 0.0;  // in the parameter's own unit, before the plug-in limits it
  std::string limit;   // empty, or how the plug-in will limit the value ("is above the range ...")
};

// Throws Failure (kExitSetting) with the reason, naming the accepted forms;
// the caller puts what was typed in front.
TypedValue interpretValue(const ParamInfo& param, const std::string& typed);

// Warnings go to standard error (or nowhere, for a fuzzer); under --strict a
// warning about a limited value becomes an error.
struct Reporter {
  bool strict = false;
  std::FILE* stream = stderr;
  void warn(const std::string& message) const;
  void limited(const std::string& message) const;  // throws Failure (kExitSetting) when strict
};

// Text as a message may show it: every byte that is not valid UTF-8 as \xNN
// and every control character (a NUL from a preset's \u0000, an escape
// sequence) as \u00NN, so that nothing is cut, garbled or sent to the
// terminal as a command.
std::string printable(const std::string& text);

// Sets one parameter from typed text; where says what was typed, for the
// messages ("--set width=150", "preset.json:4: width"). Throws Failure.
void applyValue(PluginHost& plugin, const ParamInfo& param, const std::string& typed, const std::string& where,
                const Reporter& reporter);

// Values equal within the chunk's tolerance (a plain value read back through
// the plug-in's mapping need not be bit-identical to the one declared).
bool sameValue(double a, double b);
// The program whose values are all the current ones, else -1.
int32_t programHoldingValues(PluginHost& plugin);
// The program that differs from the current values in the fewest parameters.
int32_t closestProgram(PluginHost& plugin);

// The shortest number, with at least fewestDecimals, that typed back gives
// the very value the parameter holds now (the plug-in's own text rounds to
// its decimals: width 0.5 shows as 0).
std::string exactText(PluginHost& plugin, const ParamInfo& p, int fewestDecimals);
// A value as the plug-in shows it, with as many more decimals as it was given.
std::string shownValue(PluginHost& plugin, const ParamInfo& p);

// "release 5000 ms" for every parameter, and those that differ from the
// program's values.
std::string describeValues(PluginHost& plugin);
std::string describeChanges(PluginHost& plugin, int32_t program);

}  // namespace render
