#include "effect/voices/pitch_voice.h"

#include <cmath>
#include <cstring>

#include "effect/simd/lanes.h"
#include "effect/voices/blends.h"

namespace kelvane {
namespace {

constexpr double kMinReadDelay = 4.0;  // never reads the sample just written
constexpr double kMaxReadDelay = 8176.0;
constexpr float kGrainScale = 288.0f;
constexpr float kMinSpeedDifference = 0.25f;
constexpr float kMaxGrain = 400.0f;
constexpr float kMinGrain = 48.0f;
constexpr float kMinCompareLength = 128.0f;
constexpr int32_t kCompareMargin = 40;
constexpr int32_t kCompareFloor = 64;
constexpr int32_t kSplitFrames = kKernelChunk;
constexpr double kSpliceReach = kCatchUpDelay + kNominalJump + kSearchRadius;  // the farthest splice target
constexpr double kReadMargin = 4.0;  // a cubic read spans the position -1 to +2
// Values on a grid of this unit, below 8192 + 8192 in size, are exact in
// float64 and so are their sums: runs of steps there add exactly r times the
// step. The split passes shift positions up by 8192, hence their coarser grid.
constexpr double kSilentGrid = 0x1p-40;
constexpr double kSplitGrid = 0x1p-38;

// Whether x / unit (unit a power of two, so the division is exact) is a whole
// number, from its bits: no mantissa bit below the units' place is set. (The
// floor the question is about is a library call on the device.)
bool onGrid(double x, double unit) {
  const double scaled = x / unit;
  uint64_t bits;
  std::memcpy(&bits, &scaled, sizeof bits);
  const int32_t exponent = static_cast<int32_t>((bits >> 52) & 0x7ff) - 1023;
  if (exponent < 0) return scaled == 0.0;  // below 1 in magnitude
  if (exponent >= 52) return scaled == scaled;  // whole numbers and infinities, not NaN
  return (bits & ((uint64_t{1} << (52 - exponent)) - 1)) == 0;
}

bool inLimits(double delay) { return delay >= kMinReadDelay && delay <= kMaxReadDelay; }

double limited(double delay) {
  if (delay > kMaxReadDelay) delay = kMaxReadDelay;
  if (delay < kMinReadDelay) delay = kMinReadDelay;
  return delay;
}

// A cross-fade's weight of the incoming read at phase p.
float fadeWeight(float p) { return smoothstep<simd::Scalar>({p}).v; }

// The base index and fraction of a read at a fractional distance behind w.
// Read distances stay far inside the int32 range, where truncation, one down
// for a negative fraction, is floor (and pos is never -0).
inline void readPosition(int32_t w, double delay, int32_t& index, float& fraction) {
  const double pos = static_cast<double>(w) - delay;
  int32_t i = static_cast<int32_t>(pos);
  i -= static_cast<double>(i) > pos ? 1 : 0;
  index = i;
  fraction = static_cast<float>(pos - static_cast<double>(i));
}

inline float readAt(const float* line, int32_t w, double delay) {
  int32_t i;
  float f;
  readPosition(w, delay, i, f);
  return cubicRead<simd::Scalar>(line, {i}, {f}).v;
}

// A run of frames in which the read positions only move, each by step, with no
// splice check that could fire (a cross-fade's frames before its last one, or
// frames short of the splice distance) and no limit in reach: at most `room`
// frames, or 0 when the positions are not on a 2^-38 grid within the limits,
// where every step and every position below is exact. For a cross-fade it
// writes the phases of its frames, each before its frame's step.
int32_t steadyRun(double delay, double other, double step, bool fast, bool fading, float phase, float phaseStep,
                  int32_t room, float* phases) {
  if (!(onGrid(delay, kSplitGrid) && onGrid(other, kSplitGrid) && onGrid(step, kSplitGrid))) return 0;
  int32_t r = room;
  if (fading) {
    float p = phase;
    for (int32_t k = 0; k < room; ++k) {
      const float next = p + phaseStep;
      if (!(next < 1.0f)) {
        r = k;
        break;
      }
      phases[k] = p;
      p = next;
    }
  } else {
    // The splice check looks at the position after each step; it moves one way.
    const double limit = fast ? kCatchUpDelay : kFallBehindDelay;
    const double end = delay + static_cast<double>(r) * step;
    if (!(fast ? end > limit : end < limit)) {
      const double toLimit = step != 0.0 ? (limit - delay) / step : 0.0;
      r = toLimit > 2.0 && toLimit <= static_cast<double>(r) ? static_cast<int32_t>(toLimit) - 1 : 0;
      const double shorter = delay + static_cast<double>(r) * step;
      if (!(fast ? shorter > limit : shorter < limit)) r = 0;
    }
  }
  const double span = static_cast<double>(r) * step;
  if (r <= 0 || !inLimits(delay) || !inLimits(delay + span) || !inLimits(other) || !inLimits(other + span)) return 0;
  return r;
}

// readPosition for count frames from w, the distance moving by step each
// frame, all on the grid steadyRun checks: the position shifted up by 8192
// (exact there) is positive, so truncation is floor, and the index differs
// from readPosition's by 8192, which the line's mask removes.
void gridPositions(const PitchKernels& kernels, int32_t w, double delay, double step, int32_t count, int32_t* index,
                   float* fraction) {
  // On the grid of 2^-16 the positions shifted up by 8192, times 2^16, are
  // exact 32-bit integers: (w + k + 8192) 2^16 - (delay + k step) 2^16, with w
  // unmasked, which moves the index by a multiple of 8192 only.
  const double delayUnits = delay * 65536.0;
  const double stepUnits = step * 65536.0;
  const int32_t delayFixed = static_cast<int32_t>(delayUnits);
  const int32_t stepFixed = static_cast<int32_t>(stepUnits);
  if (static_cast<double>(delayFixed) == delayUnits && static_cast<double>(stepFixed) == stepUnits &&
      stepFixed <= 65536) {
    const uint32_t first = (static_cast<uint32_t>(w & kDelayLineMask) + kDelayLineLength) * 65536u -
                           static_cast<uint32_t>(delayFixed);
    kernels.fixedPositions(first, static_cast<uint32_t>(65536 - stepFixed), count, index, fraction);
    return;
  }
  for (int32_t k = 0; k < count; ++k) {
    const double pos = static_cast<double>((w + k) & kDelayLineMask) - (delay + static_cast<double>(k) * step) +
                       static_cast<double>(kDelayLineLength);
    const int32_t i = static_cast<int32_t>(pos);
    index[k] = i;
    fraction[k] = static_cast<float>(pos - static_cast<double>(i));
  }
}

// On a silent line: how many frames from here only step the read position,
// with no splice and no limit in reach (0 when that is not sure). On the
// silent grid r steps add exactly r times the step, and the position moves
// one way, so where it ends decides.
int32_t silentSteps(double delay, double step, bool fast, int32_t room) {
  const double limit = fast ? kCatchUpDelay : kFallBehindDelay;
  auto clear = [&](double end) { return inLimits(end) && (fast ? end > limit : end < limit); };
  int32_t r = room;
  double end = delay + static_cast<double>(r) * step;
  if (!clear(end) && step != 0.0) {
    const double toLimit = (limit - delay) / step;  // steps to the splice, about
    r = toLimit > 2.0 && toLimit <= static_cast<double>(r) ? static_cast<int32_t>(toLimit) - 1 : 0;
    end = delay + static_cast<double>(r) * step;
  }
  const bool exact = onGrid(delay, kSilentGrid) && onGrid(step, kSilentGrid) && inLimits(delay);
  return r > 0 && exact && clear(end) ? r : 0;
}

// Frames from here to the next splice of a read position that only steps (no
// cross-fade running), or 0 when that is not sure: on the split grid within
// the limits, r steps add exactly r times the step, as the frames do one by one.
int32_t framesToSplice(double delay, double step, bool fast) {
  if (!(fast ? step < 0.0 : step > 0.0) || !onGrid(delay, kSplitGrid) || !onGrid(step, kSplitGrid)) return 0;
  const double limit = fast ? kCatchUpDelay : kFallBehindDelay;
  auto fires = [&](int32_t r) {
    const double at = delay + static_cast<double>(r) * step;
    return fast ? at <= limit : at >= limit;
  };
  const double toLimit = (limit - delay) / step;
  if (!(toLimit < static_cast<double>(kDelayLineLength))) return 0;
  int32_t r = toLimit > 1.0 ? static_cast<int32_t>(toLimit) : 1;
  while (r > 1 && fires(r - 1)) --r;
  for (int32_t tries = 0; tries < 4 && !fires(r); ++tries) ++r;
  if (!fires(r) || !inLimits(delay) || !inLimits(delay + static_cast<double>(r - 1) * step)) return 0;
  return r;
}

}  // namespace

SpliceStart spliceStart(float pitchRatio, double readDelay) {
  const int32_t dInt = static_cast<int32_t>(readDelay);
  const float grain =
      fmaxf(fminf(kGrainScale / fmaxf(fabsf(1.0f - pitchRatio), kMinSpeedDifference), kMaxGrain), kMinGrain);
  const int32_t g = static_cast<int32_t>(grain);
  int32_t n = static_cast<int32_t>(fmaxf(pitchRatio * static_cast<float>(g), kMinCompareLength));
  if (n > dInt - kCompareMargin) n = dInt - kCompareMargin;
  if (n <= kCompareFloor) n = kCompareFloor;
  const double base = pitchRatio >= 1.0f ? readDelay + kNominalJump : readDelay - kNominalJump;
  return {base, g, {static_cast<int32_t>(base), dInt, n}};
}

// On a silent line, a cross-fade's steps before its last one, at most room:
// the phase steps as each frame steps it, the positions move r steps at once
// where every position on the way is exact and within the limits (else 0
// steps are taken and the frames go one by one).
int32_t PitchVoice::silentFadeSteps(Frame& f, double step, int32_t room) {
  float phase = f.phase;
  int32_t r = 0;
  // With a positive step the phase only grows: when the fourth sum is still
  // below 1, so are the three before it.
  if (f.phaseStep > 0.0f) {
    while (r + 4 <= room) {
      const float fourth = (((phase + f.phaseStep) + f.phaseStep) + f.phaseStep) + f.phaseStep;
      if (!(fourth < 1.0f)) break;
      phase = fourth;
      r += 4;
    }
  }
  while (r < room) {
    const float next = phase + f.phaseStep;
    if (!(next < 1.0f)) break;
    phase = next;
    ++r;
  }
  const double span = static_cast<double>(r) * step;
  auto exact = [](double x) { return onGrid(x, kSilentGrid) && inLimits(x); };
  if (r == 0 || !exact(f.delay) || !exact(f.delay + span) || !exact(f.target) || !exact(f.target + span) ||
      !onGrid(step, kSilentGrid)) {
    return 0;
  }
  f.phase = phase;
  f.delay = f.delay + span;
  f.target = f.target + span;
  return r;
}

void PitchVoice::reset() {
  ahead.clear();
  crossfading = false;
  for (float& sample : delayLine) sample = 0.0f;
  writeIndex = 0;
  readDelay = kResetReadDelay;
}

PitchVoice::SpliceChoice PitchVoice::splice(int32_t w, double delay, bool silentLine) {
  const SpliceStart start = spliceStart(pitchRatio, delay);
  const int32_t offset =
      silentLine ? PitchSearch::silentOffset(start.windows)
                 : PitchSearch(delayLine, w, start.windows, nullptr, &ahead).bestOffset();
  return {start.base + offset, 1.0f / static_cast<float>(start.grain)};
}

// reads(delay, target, phase, fading) takes the frame's reads before the
// positions move: the outgoing one at delay and, while fading, the incoming
// one at target, weighted by the phase before its step. Returns whether a
// cross-fade ended in this frame.
template <typename Reads>
inline bool PitchVoice::step(Frame& f, double stepSize, bool fast, bool silentLine, Reads&& reads) {
  bool checkSplice = true;
  bool ended = false;
  if (f.fading) {
    const float p = f.phase;
    reads(f.delay, f.target, p, true);
    f.phase = p + f.phaseStep;
    f.target = f.target + stepSize;
    if (f.phase < 1.0f) {
      f.delay = f.delay + stepSize;
      checkSplice = false;  // none while a cross-fade runs
    } else {
      // The new position takes over and moves a second step in this sample.
      f.fading = false;
      f.delay = f.target + stepSize;
      ended = true;
    }
  } else {
    reads(f.delay, f.delay, 0.0f, false);
    f.delay = f.delay + stepSize;
  }
  if (checkSplice && (fast ? f.delay <= kCatchUpDelay : f.delay >= kFallBehindDelay)) {
    const SpliceChoice choice = splice(f.w, f.delay, silentLine);
    f.fading = true;
    f.phase = 0.0f;
    f.phaseStep = choice.phaseStep;
    f.target = choice.target;
  }
  f.delay = limited(f.delay);
  return ended;
}

void PitchVoice::processBlock(const float* in, float* out, int32_t count, bool silentLine,
                              const PitchKernels& kernels) {
  if (silentLine) {
    ahead.clear();  // its splices need no search
    run<true>(in, out, count);
    return;
  }
  for (int32_t done = 0; done < count; done += kSplitFrames) {
    const int32_t part = count - done < kSplitFrames ? count - done : kSplitFrames;
    // Far enough from the oldest samples, the reads of these frames cannot
    // reach a sample written later in them: a splice jumps to at most 360 +
    // 1024 + 340 samples behind, or forward, and a frame moves the read
    // positions by |1 - pitchRatio|.
    const double step = std::fabs(1.0 - static_cast<double>(pitchRatio));
    const double start = crossfading && xfadeDelay > readDelay ? xfadeDelay : readDelay;
    const double reach = (start > kSpliceReach ? start : kSpliceReach) + part * step + kReadMargin;
    if (reach < static_cast<double>(kDelayLineLength - part) - kReadMargin) {
      runSplit(in + done, out + done, part, kernels);
    } else {
      run<false>(in + done, out + done, part);
    }
  }
  advanceAhead(count);
}

void PitchVoice::advanceAhead(int32_t count) {
  ahead.advance(delayLine, count);
  if (ahead.aimed() || crossfading) return;
  const double stepSize = 1.0 - static_cast<double>(pitchRatio);
  const int32_t frames = framesToSplice(readDelay, stepSize, pitchRatio >= 1.0f);
  if (frames == 0) return;
  const double delay = readDelay + static_cast<double>(frames) * stepSize;
  ahead.aim(searchKernels(), (writeIndex + frames) & kDelayLineMask, spliceStart(pitchRatio, delay).windows, frames);
  ahead.advance(delayLine, 0);
}

// run<false> in two passes: the writes and the read positions frame by frame
// (splices included, which see the line as it stands at their frame), then the
// reads, which no longer wait for each other. Only for frames whose reads
// cannot reach the samples written after them in this run.
void PitchVoice::runSplit(const float* in, float* out, int32_t count, const PitchKernels& kernels) {
  // Each read as its base index and fraction (see readPosition); frames that
  // do not cross-fade read their outgoing position twice.
  int32_t outIndex[kSplitFrames], inIndex[kSplitFrames];
  float outFraction[kSplitFrames], inFraction[kSplitFrames];
  float phaseAt[kSplitFrames];  // before the frame's step, while cross-fading
  uint32_t fadingAt[kSplitFrames];  // all ones while cross-fading
  const double stepSize = 1.0 - static_cast<double>(pitchRatio);
  const bool fast = pitchRatio >= 1.0f;
  Frame f = frameState();
  for (int32_t n = 0; n < count; ++n) {
    const int32_t r = steadyRun(f.delay, f.fading ? f.target : f.delay, stepSize, fast, f.fading, f.phase,
                                f.phaseStep, count - n, phaseAt + n);
    if (r > 0) {
      // Frames that only move the positions, r of them: see steadyRun.
      const int32_t first = (f.w + 1) & kDelayLineMask;
      const int32_t beforeWrap = kDelayLineLength - first < r ? kDelayLineLength - first : r;
      std::memcpy(delayLine + first, in + n, sizeof(float) * static_cast<std::size_t>(beforeWrap));
      if (r > beforeWrap) {
        std::memcpy(delayLine, in + n + beforeWrap, sizeof(float) * static_cast<std::size_t>(r - beforeWrap));
      }
      gridPositions(kernels, f.w + 1, f.delay, stepSize, r, outIndex + n, outFraction + n);
      if (f.fading) {
        gridPositions(kernels, f.w + 1, f.target, stepSize, r, inIndex + n, inFraction + n);
        f.phase = phaseAt[n + r - 1] + f.phaseStep;  // after the run's last step
        f.target = f.target + static_cast<double>(r) * stepSize;
      } else {
        // The reads go four frames at a time, and a frame that does not
        // cross-fade has its incoming read taken only in a group of four with
        // one that does: only the run's frames in groups it may share with
        // other frames get the outgoing read as their incoming one.
        const int32_t end = n + r;
        const int32_t headEnd = end < ((n + 3) & ~3) ? end : ((n + 3) & ~3);
        const int32_t tailStart = headEnd > (end & ~3) ? headEnd : (end & ~3);
        auto outgoingOnly = [&](int32_t from, int32_t to) {
          for (int32_t k = from; k < to; ++k) {
            inIndex[k] = outIndex[k];
            inFraction[k] = outFraction[k];
            phaseAt[k] = 0.0f;
          }
        };
        outgoingOnly(n, headEnd);
        outgoingOnly(tailStart, end);
      }
      std::memset(fadingAt + n, f.fading ? 0xff : 0, sizeof(uint32_t) * static_cast<std::size_t>(r));
      f.delay = f.delay + static_cast<double>(r) * stepSize;
      f.w = (f.w + r) & kDelayLineMask;
      n += r - 1;
      continue;
    }
    f.w = (f.w + 1) & kDelayLineMask;
    delayLine[f.w] = in[n];
    step(f, stepSize, fast, false, [&](double delay, double target, float phase, bool fading) {
      readPosition(f.w, delay, outIndex[n], outFraction[n]);
      readPosition(f.w, target, inIndex[n], inFraction[n]);
      phaseAt[n] = phase;
      fadingAt[n] = fading ? ~0u : 0u;
    });
  }
  store(f);

  const PitchReadFrames reads{outIndex, outFraction, inIndex, inFraction, phaseAt, fadingAt, count, stepSize == -1.0};
  kernels.reads(delayLine, reads, out);
}

// On a silent line every output is 0 and only the positions move, which lets
// runs of frames go in one step.
template <bool kSilentLine>
void PitchVoice::run(const float* in, float* out, int32_t count) {
  const double stepSize = 1.0 - static_cast<double>(pitchRatio);
  const bool fast = pitchRatio >= 1.0f;
  Frame f = frameState();
  bool tryForward = true;  // again after each cross-fade
  // A line of zeros stays one, and every read of it is exactly +0.
  if (kSilentLine && out != nullptr) std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(count));
  for (int32_t n = 0; n < count; ++n) {
    if (kSilentLine) {
      if (!f.fading && tryForward) {
        tryForward = false;
        const int32_t r = silentSteps(f.delay, stepSize, fast, count - n);
        if (r > 0) {
          f.w = (f.w + r) & kDelayLineMask;
          f.delay = f.delay + static_cast<double>(r) * stepSize;
          n += r;
          if (n == count) break;
        }
      }
      // Cross-fade steps before the last one: no splice check, the phase and
      // both positions move. The phase takes its float sums one by one, the
      // positions move in one go where that is exact.
      if (f.fading) {
        const int32_t r = silentFadeSteps(f, stepSize, count - n);
        f.w = (f.w + r) & kDelayLineMask;
        n += r;
      }
      while (f.fading && n < count) {
        const float next = f.phase + f.phaseStep;
        if (!(next < 1.0f)) break;
        f.phase = next;
        f.target = f.target + stepSize;
        f.delay = limited(f.delay + stepSize);
        f.w = (f.w + 1) & kDelayLineMask;
        ++n;
      }
      if (n == count) break;
    }
    f.w = (f.w + 1) & kDelayLineMask;
    // A line of zeros stays one, and every read of it is exactly 0.
    if (!kSilentLine) delayLine[f.w] = in[n];
    const bool ended = step(f, stepSize, fast, kSilentLine, [&](double delay, double target, float phase, bool fading) {
      if (kSilentLine) return;
      const float outgoing = readAt(delayLine, f.w, delay);
      out[n] = fading ? crossFade<simd::Scalar>({outgoing}, {readAt(delayLine, f.w, target)}, {fadeWeight(phase)}).v
                      : outgoing;
    });
    tryForward = tryForward || ended;
  }
  store(f);
}

}  // namespace kelvane
