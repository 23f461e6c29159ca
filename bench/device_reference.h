// The exact loop-point and splice searches, for the device figures: what a
// capture and a splice would cost if they evaluated every candidate exactly.
// The only part of the device benchmark that links the effect code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace device_bench {

// Samples in a captured loop.
std::size_t loopLength();
// Both loop-point searches of one capture on a loop of loopLength() samples.
int32_t exactLoopSearches(const float* loop);

// One pitch voice fed with material, one splice search at a time.
class ExactSplice {
 public:
  // shimmer: the octave-up voice, otherwise the octave-down one. material
  // must outlast the object; each next() writes one eighth of a delay line.
  ExactSplice(bool shimmer, const float* material, std::size_t length);
  ~ExactSplice();
  // Feeds the next stretch and sets up the next search; false when the
  // material is used up.
  bool next();
  // The exact search for the current stretch.
  int32_t search() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace device_bench
