// The level picture of --plot: input and output RMS over time, with the
// freeze presses and releases marked and the held level written beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/render.h"

namespace render {

struct PlotRequest {
  std::string title;
  double sampleRate = 44100.0;
  const LevelTrack* levels = nullptr;
  std::vector<FreezeEvent> events;  // as rendered
  bool frozenAtStart = false;
};

// Throws Failure (kExitOutput) when this build cannot draw (a build made
// without the drawing library), so that the render is refused before it runs.
void requirePlotting(const std::string& path);
// The PNG or SVG file's bytes, by the path's extension. Throws Failure (kExitOutput).
std::vector<uint8_t> drawLevelPlot(const PlotRequest& request, const std::string& path);

}  // namespace render
