// One render of a file through the plug-in, as the options describe it, and
// what the tool says about it: the summary line and the warnings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/render/audio_file.h"
#include "tools/render/options.h"
#include "tools/render/plugin_host.h"
#include "tools/render/render.h"
#include "tools/render/settings.h"

namespace render {

// What one render needs besides the plug-in.
struct RenderPlan {
  std::string inputName;  // for warnings
  std::string outputPath;
  int format = 0;
  std::vector<FreezeEvent> events;
};

struct RenderSummary {
  std::string line;       // the summary line, without a newline
  std::string shortInput; // a warning, or empty
  std::string silence;    // a warning, or empty
  std::string longFade;   // a warning, or empty
  std::string clipped;    // a warning, or empty
  double seconds = 0.0;
  float peak = 0.0f;
  std::string softClip;   // "12 samples soft-clipped (0.01 %)"
};

// Renders into plan.outputPath and commits it; with plot, also draws the
// picture and stages it for the caller to commit. Throws Failure, Interrupted.
RenderSummary renderOne(PluginHost& plugin, AudioSource& source, const RenderPlan& plan, const Options& options,
                        bool frozenAtStart, std::unique_ptr<PendingFile>* plot, ProgressListener* progress);

// Said once before rendering: a render that freezes nothing, or that has the
// switch on from the first sample, which captures silence and swallows the
// first press.
void warnAboutFreeze(const Reporter& reporter, const Options& options, const std::vector<FreezeRange>& freezes,
                     bool frozenAtStart, bool dryIsZero);
// Presses with less input before them than a loop holds: the rest of the
// loop is the silence before the input. A press that the setting's freeze
// swallows is left out; warnAboutFreeze names it.
std::vector<std::string> earlyPresses(const std::vector<FreezeEvent>& events, double rate, bool frozenAtStart);

// "-3.1 dBFS" for a sample peak.
std::string decibels(float peak);
// A parameter's value in its own unit, 0 when the plug-in has no such id.
float plainValue(PluginHost& plugin, const char* id);

}  // namespace render
