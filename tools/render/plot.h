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

// The labels above the picture as it places them, on rows of text: the
// presses and releases, then the levels held. Empty in a build that cannot draw.
struct PlotLabel {
  std::string text;
  double left = 0.0;
  double right = 0.0;
  int row = 0;
};
std::vector<PlotLabel> plotLabels(const PlotRequest& request);
// The part of the picture's width that labels may take.
constexpr double kPlotLabelsFrom = 64.0;
constexpr double kPlotLabelsTo = 936.0;

// Throws Failure (kExitOutput) when this build cannot draw (a build made
// without the drawing library), so that the render is refused before it runs.
void requirePlotting(const std::string& path);
// The PNG or SVG file's bytes, by the path's extension. Throws Failure (kExitOutput).
std::vector<uint8_t> drawLevelPlot(const PlotRequest& request, const std::string& path);

}  // namespace render
