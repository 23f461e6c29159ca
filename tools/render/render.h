// The render itself: blocks through the plug-in, split where the freeze
// switch changes, with a progress bar for long runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/audio_file.h"
#include "tools/render/options.h"
#include "tools/render/plugin_host.h"

namespace render {

struct FreezeEvent {
  int64_t frame;
  float value;              // normalized: 1 presses the switch, 0 releases it
  bool atInputEnd = false;  // the release of a freeze held to the end of the input
  std::string text;         // the --freeze option it comes from, for messages
};

// Presses and releases in frame order. A range without UNTIL is held until
// the next press or the end of the input, so the tail rings out its release.
// Throws Failure (kExitUsage) for times outside the input and overlaps.
std::vector<FreezeEvent> scheduleFreezes(const std::vector<FreezeRange>& ranges, int64_t inputFrames, double rate);

// Mean squares of fixed windows of frames, for the level picture.
struct LevelTrack {
  int64_t window = 0;  // frames per value
  std::vector<float> inL, inR, outL, outR;
};

struct RenderResult {
  int64_t frames = 0;
  int64_t inputFrames = 0;           // as many as the file really holds
  std::vector<FreezeEvent> events;   // as rendered: a file that ends early moves or refuses some
  float peak = 0.0f;
  double wallSeconds = 0.0;
  bool frozenAtEnd = false;  // the switch was still on at the last frame
  LevelTrack levels;
};

struct RenderJob {
  int32_t blockSize = 128;
  int64_t tailFrames = 0;
  int32_t freezeIndex = -1;
  bool frozenAtStart = false;  // the setting itself switched freeze on
  std::vector<FreezeEvent> events;
  int64_t fadeOutFrames = 0;  // a linear fade to silence over the last frames
  int64_t levelWindow = 0;    // 0: no levels kept
  bool showProgress = false;
};

// The plug-in must be configured and resumed. A file that ends before its
// header says is rendered as a file of its real length. Throws Interrupted at
// the next block after a signal, Failure (kExitOutput) when the output cannot
// be written, (kExitUsage) when a freeze lies beyond the real end.
RenderResult renderBlocks(PluginHost& plugin, AudioSource& source, OutputFile& output, const RenderJob& job);

// "the file ends after 0.10 s of the 3600 s its header gives"
std::string shortInputNote(int64_t frames, int64_t headerFrames, double rate);

}  // namespace render
