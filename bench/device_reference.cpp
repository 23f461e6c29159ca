/*
 * Runs the effect's own search classes through their exact entry points, behind functions that
 * need none of the effect's headers. The loop searches take just a loop. A splice search depends
 * on next(), which feeds the voice's delay line and stores the window arguments that search() then
 * reads.
 */
#include "bench/device_reference.h"

#include <algorithm>

#include "effect/search/loop_search.h"
#include "effect/search/pitch_search.h"
#include "effect/voices/freeze_engine.h"
#include "effect/voices/pitch_voice.h"

namespace device_bench {
std::size_t loopLength() { return kelvane::kLoopLength; }

int32_t exactLoopSearches(const float* loop) {
  return kelvane::LoopSearch::exactLag(loop, kelvane::kHeadASearch) +
         kelvane::LoopSearch::exactLag(loop, kelvane::kHeadBSearch);
}

struct ExactSplice::State {
  kelvane::PitchVoice voice;
  const float* material;
  std::size_t length;
  std::size_t at = 0;
  int32_t baseInt = 0;
  int32_t dInt = 0;
  int32_t n = 0;
};

ExactSplice::ExactSplice(bool shimmer, const float* material, std::size_t length) : state_(new State) {
  state_->voice.reset();
  state_->voice.pitchRatio = shimmer ? 2.0f : 0.5f;  // an octave up or down
  state_->material = material;
  state_->length = length;
}

// Defaulted here, where State is complete, because unique_ptr needs the whole type to delete it.
ExactSplice::~ExactSplice() = default;

bool ExactSplice::next() {
  State& s = *state_;
  constexpr std::size_t kStretch = kelvane::kDelayLineLength / 8;
  if (s.at + kStretch > s.length) return false;
  for (std::size_t i = s.at; i < s.at + kStretch; ++i) {
    // The index moves before the write, so writeIndex is left on the newest sample.
    s.voice.writeIndex = (s.voice.writeIndex + 1) & kelvane::kDelayLineMask;
    s.voice.delayLine[s.voice.writeIndex] = s.material[i];
  }
  // The arguments a retrigger passes at a splice (grain 288 or 400 samples).
  const bool up = s.voice.pitchRatio >= 1.0f;
  const double readDelay = up ? 360.0 - static_cast<double>(s.at % 3) : 1644.0 + 0.5 * (s.at % 3);
  s.dInt = static_cast<int32_t>(readDelay);
  // At position 0 the octave-up voice gets dInt 360, n = min(576, 320) = 320 and baseInt 1384; the
  // octave-down one gets 1644, 200 and 620.
  s.n = std::min(up ? 576 : 200, s.dInt - 40);
  s.baseInt = static_cast<int32_t>(up ? readDelay + 1024.0 : readDelay - 1024.0);
  s.at += kStretch;
  return true;
}

int32_t ExactSplice::search() const {
  return kelvane::PitchSearch(state_->voice.delayLine, state_->voice.writeIndex, {state_->baseInt, state_->dInt, state_->n})
      .exactOffset();
}

}  // namespace device_bench
