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

// The plug-in's output stage soft-clips above 0.9 and then scales by its
// fixed output trim of 0.69984: an output sample above this went through the
// clipper.
constexpr float kSoftClipKnee = 0.9f * 0.69984f;

// Mean squares and peaks of fixed windows of frames, for the level picture;
// the peaks of both channels together.
struct LevelTrack {
  int64_t window = 0;  // frames per value
  std::vector<float> inL, inR, outL, outR;
  std::vector<float> inPeak, outPeak;
};

// How long the output runs on after the input. --tail gives it; by default
// it lasts until the last release has faded below -90 dB, and at least the
// plug-in's own tail after the input's end.
struct TailRule {
  int64_t fixedFrames = -1;   // --tail; -1: the default
  int64_t ownFrames = 0;      // the plug-in's own tail
  int64_t releaseFrames = 0;  // from a release until its envelope is below -90 dB
  int64_t maxFrames = 0;      // the cap on the default

  // For an input of this length and the events as rendered.
  struct Tail {
    int64_t frames = 0;
    bool capped = false;      // the cap cut the release short
    bool heldAtEnd = false;   // the last freeze was held to the input's end
  };
  Tail tailFor(int64_t inputFrames, const std::vector<FreezeEvent>& events) const;
};

struct RenderResult {
  int64_t frames = 0;
  int64_t inputFrames = 0;           // as many as the file really holds
  std::vector<FreezeEvent> events;   // as rendered: a file that ends early moves or refuses some
  TailRule::Tail tail;
  float peak = 0.0f;
  int64_t softClipped = 0;  // output samples, both channels, through the clipper
  int64_t fadeFrames = 0;   // the fade-out as made, at most the whole output
  double wallSeconds = 0.0;
  bool frozenAtEnd = false;  // the switch was still on at the last frame
  LevelTrack levels;
};

// Told after each block how far a render has come; called on the render's thread.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void rendered(int64_t frames, int64_t total) = 0;
};

// The bar of a single render on standard error, shown once it takes longer
// than a second and wiped at the end.
class ProgressBar : public ProgressListener {
 public:
  explicit ProgressBar(double rate);
  ~ProgressBar() override;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  void rendered(int64_t frames, int64_t total) override;

 private:
  double rate_;
  double start_;
  double lastDraw_ = 0.0;
  bool shown_ = false;
};

struct RenderJob {
  int32_t blockSize = 128;
  TailRule tail;
  int32_t freezeIndex = -1;
  bool frozenAtStart = false;  // the setting itself switched freeze on
  std::vector<FreezeEvent> events;
  int64_t fadeOutFrames = 0;  // a linear fade to silence over the last frames
  int64_t levelWindow = 0;    // 0: no levels kept
  ProgressListener* progress = nullptr;
};

// The plug-in must be configured and resumed. A file that ends before its
// header says is rendered as a file of its real length. Throws Interrupted at
// the next block after a signal, Failure (kExitOutput) when the output cannot
// be written, (kExitUsage) when a freeze lies beyond the real end.
RenderResult renderBlocks(PluginHost& plugin, AudioSource& source, OutputFile& output, const RenderJob& job);

// "the file ends after 0.10 s of the 3600 s its header gives"
std::string shortInputNote(int64_t frames, int64_t headerFrames, double rate);

}  // namespace render
