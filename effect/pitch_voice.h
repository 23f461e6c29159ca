// Delay-line pitch shifter: reads its input back at pitchRatio samples per
// sample and, when the read position must jump, cross-fades to a target chosen
// by normalised correlation.
#pragma once

#include <cstdint>

namespace kelvane {

constexpr int32_t kDelayLineLength = 8192;  // a power of two: indices wrap with a mask
constexpr int32_t kDelayLineMask = kDelayLineLength - 1;
constexpr double kResetReadDelay = 1002.0;

class PitchVoice {
 public:
  // Audio thread, once per frame: writes x, returns the shifted output.
  float processSample(float x);
  // Audio thread: processSample for count frames. silentLine promises that
  // every sample in the line and in `in` is +0.0, so the reads, which would all
  // give 0, are skipped.
  void processBlock(const float* in, float* out, int32_t count, bool silentLine);
  // Dispatcher or audio thread: one read position again, an empty line.
  void reset();

  // Audio thread, inside processSample: Catmull-Rom read at a fractional
  // distance behind writeIndex.
  float readAt(double delay) const;
  // Audio thread, inside processSample: chooses the splice target and starts
  // a cross-fade towards it.
  void retrigger() { splice(false); }
  // Any thread (tests and benchmarks): the best offset from the nominal target
  // baseInt among the correlation candidates, the literal evaluation, one sum
  // per loop. Splices use fastBestOffset, which decides the same.
  int32_t bestOffset(int32_t baseInt, int32_t dInt, int32_t n) const;
  // Audio thread, inside retrigger: the same choice, fast. A vectorizable float
  // pass bounds every float32 score; the literal sums run only where the bound
  // leaves a score or the choice open. Bounded scratch on the stack.
  int32_t fastBestOffset(int32_t baseInt, int32_t dInt, int32_t n) const;
  // Audio thread, inside a splice on a silent line: the same choice when every
  // sample in the line is +0, where every correlation is exactly 0 and the
  // penalty alone decides (nearest the nominal jump, the earlier offset on a tie).
  static int32_t silentBestOffset(int32_t baseInt, int32_t n);

  float delayLine[kDelayLineLength] = {};
  int32_t writeIndex = 0;  // the most recently written sample
  double readDelay = 700.0;
  double xfadeDelay = 0.0;
  float xfadePhase = 0.0f;
  float xfadeStep = 0.01f;
  bool crossfading = false;
  float pitchRatio = 0.5f;

 private:
  // retrigger, told whether the line holds only +0.
  void splice(bool silentLine);
  // The block loops keep the voice's state in locals; a splice works on the
  // members, so they are written out before it and read back after it.
  void spliceFromLoop(int32_t w, double delay, bool silentLine, bool& fading, double& target, float& phase,
                      float& phaseStep);
  template <bool kSilentLine>
  void run(const float* in, float* out, int32_t count);
  void runSplit(const float* in, float* out, int32_t count);
};

}  // namespace kelvane
