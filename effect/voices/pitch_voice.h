// Delay-line pitch shifter: reads its input back at pitchRatio samples per
// sample and, when the read position must jump, cross-fades to a target chosen
// by normalised correlation.
#pragma once

#include <cstdint>

#include "effect/core/constants.h"
#include "effect/search/pitch_search.h"
#include "effect/voices/pitch_kernels.h"

namespace kelvane {

constexpr double kResetReadDelay = 1002.0;
// A fast voice splices once it has caught up to here, a slow one once it has
// fallen this far behind.
constexpr double kCatchUpDelay = 360.0;
constexpr double kFallBehindDelay = 1644.0;
constexpr double kNominalJump = 1024.0;

// What a splice starts from a voice's ratio and read delay.
struct SpliceStart {
  double base;  // the nominal target's read delay: a fast voice jumps back, a slow one forward
  int32_t grain;  // cross-fade length in samples
  SpliceWindows windows;  // what the search compares
};
SpliceStart spliceStart(float pitchRatio, double readDelay);

class PitchVoice {
 public:
  // Audio thread: count frames, each writing its input and giving the
  // shifted output. silentLine promises that every sample in the line and in
  // `in` is +0.0, so the reads, which would all give 0, are skipped; then out
  // may be null where nobody reads the zeros.
  // The kernels are those of the frame loop's set for the block.
  void processBlock(const float* in, float* out, int32_t count, bool silentLine, const PitchKernels& kernels);
  // Dispatcher or audio thread: one read position again, an empty line.
  void reset();

  float delayLine[kDelayLineLength] = {};
  int32_t writeIndex = 0;  // the most recently written sample
  double readDelay = 700.0;
  double xfadeDelay = 0.0;
  float xfadePhase = 0.0f;
  float xfadeStep = 0.01f;
  bool crossfading = false;
  float pitchRatio = 0.5f;

 private:
  // The per-frame state in locals, so that a run of frames keeps it in registers.
  struct Frame {
    int32_t w;
    double delay;
    double target;
    float phase;
    float phaseStep;
    bool fading;
  };
  Frame frameState() const { return {writeIndex, readDelay, xfadeDelay, xfadePhase, xfadeStep, crossfading}; }
  void store(const Frame& f) {
    writeIndex = f.w;
    readDelay = f.delay;
    xfadeDelay = f.target;
    xfadePhase = f.phase;
    xfadeStep = f.phaseStep;
    crossfading = f.fading;
  }
  // The one frame step every path shares, after the frame's write at f.w.
  template <typename Reads>
  bool step(Frame& f, double stepSize, bool fast, bool silentLine, Reads&& reads);
  // The splice target (its read delay) and the cross-fade's phase step, for
  // a splice at write position w and read delay delay. (Values, not the
  // frame: a frame whose address escapes cannot stay in registers.)
  struct SpliceChoice {
    double target;
    float phaseStep;
  };
  SpliceChoice splice(int32_t w, double delay, bool silentLine);
  // On a silent line, how many of a cross-fade's steps before its last one
  // can go at once (the phase and both positions moved); 0 when not exact.
  static int32_t silentFadeSteps(Frame& f, double step, int32_t room);
  template <bool kSilentLine>
  void run(const float* in, float* out, int32_t count);
  void runSplit(const float* in, float* out, int32_t count, const PitchKernels& kernels);
  // After a block's count frames: the next splice's float-pass columns whose
  // samples are written now, aiming at that splice once it is known.
  void advanceAhead(int32_t count);

  SpliceAhead ahead;
};

}  // namespace kelvane
