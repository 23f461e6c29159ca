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

// Whether this build can draw (the armhf build may lack the drawing library).
bool plotAvailable();
// The PNG or SVG file's bytes, by the path's extension. Throws Failure (kExitOutput).
std::vector<uint8_t> drawLevelPlot(const PlotRequest& request, const std::string& path);

}  // namespace render
