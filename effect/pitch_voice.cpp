#include "effect/pitch_voice.h"

#include <cmath>

#include "effect/pitch_search.h"

namespace kelvane {
namespace {

// A fast voice splices once it has caught up to here, a slow one once it has
// fallen this far behind.
constexpr double kCatchUpDelay = 360.0;
constexpr double kFallBehindDelay = 1644.0;
constexpr double kMinReadDelay = 4.0;  // never reads the sample just written
constexpr double kMaxReadDelay = 8176.0;
constexpr double kNominalJump = 1024.0;
constexpr float kGrainScale = 288.0f;
constexpr float kMinSpeedDifference = 0.25f;
constexpr float kMaxGrain = 400.0f;
constexpr float kMinGrain = 48.0f;
constexpr float kMinCompareLength = 128.0f;
constexpr int32_t kCompareMargin = 40;
constexpr int32_t kCompareFloor = 64;
constexpr int32_t kSplitFrames = 64;
constexpr double kSpliceReach = kCatchUpDelay + kNominalJump + 340.0;  // the farthest splice target
constexpr double kReadMargin = 4.0;  // a cubic read spans the position -1 to +2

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

// Catmull-Rom interpolation at index i and fraction f.
inline float cubicAt(const float* line, int32_t i, float f) {
  const float ym1 = line[(i - 1) & kDelayLineMask];
  const float y0 = line[i & kDelayLineMask];
  const float y1 = line[(i + 1) & kDelayLineMask];
  const float y2 = line[(i + 2) & kDelayLineMask];
  return y0 + 0.5f * f *
                  ((y1 - ym1) +
                   f * ((2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) + f * (3.0f * (y0 - y1) + y2 - ym1)));
}

inline float cubicRead(const float* line, int32_t w, double delay) {
  int32_t i;
  float f;
  readPosition(w, delay, i, f);
  return cubicAt(line, i, f);
}

// cubicAt for four reads at once, lane by lane the same float32 operations.
typedef float Lanes4 __attribute__((vector_size(16)));

inline void cubicRead4(const float* line, const int32_t* i, const float* fraction, float* out) {
  Lanes4 ym1, y0, y1, y2, f;
  for (int32_t l = 0; l < 4; ++l) {
    ym1[l] = line[(i[l] - 1) & kDelayLineMask];
    y0[l] = line[i[l] & kDelayLineMask];
    y1[l] = line[(i[l] + 1) & kDelayLineMask];
    y2[l] = line[(i[l] + 2) & kDelayLineMask];
    f[l] = fraction[l];
  }
  const Lanes4 half = {0.5f, 0.5f, 0.5f, 0.5f};
  const Lanes4 two = {2.0f, 2.0f, 2.0f, 2.0f};
  const Lanes4 three = {3.0f, 3.0f, 3.0f, 3.0f};
  const Lanes4 four = {4.0f, 4.0f, 4.0f, 4.0f};
  const Lanes4 five = {5.0f, 5.0f, 5.0f, 5.0f};
  const Lanes4 v = y0 + half * f * ((y1 - ym1) + f * ((two * ym1 - five * y0 + four * y1 - y2) +
                                                       f * (three * (y0 - y1) + y2 - ym1)));
  for (int32_t l = 0; l < 4; ++l) out[l] = v[l];
}

bool onFineGrid(double x) {
  const double scaled = x * 0x1p40;
  return scaled == std::floor(scaled);
}

// A run of frames in which the read positions only move, each by step, with no
// splice check that could fire (a cross-fade's frames before its last one, or
// frames short of the splice distance) and no limit in reach: at most `room`
// frames, or 0 when the positions are not on a 2^-38 grid within the limits,
// where every step and every position below is exact. For a cross-fade it
// writes the weights of its frames, from the phase as it steps.
int32_t steadyRun(double delay, double other, double step, bool fast, bool fading, float phase, float phaseStep,
                  int32_t room, float* weight) {
  auto onGrid = [](double x) {
    const double scaled = x * 0x1p38;
    return scaled == std::floor(scaled);
  };
  if (!(onGrid(delay) && onGrid(other) && onGrid(step))) return 0;
  int32_t r = room;
  if (fading) {
    float p = phase;
    for (int32_t k = 0; k < room; ++k) {
      const float next = p + phaseStep;
      if (!(next < 1.0f)) {
        r = k;
        break;
      }
      weight[k] = p * p * (3.0f - 2.0f * p);
      p = next;
    }
  } else {
    // The splice check looks at the position after each step; it moves one way.
    const double limit = fast ? kCatchUpDelay : kFallBehindDelay;
    const double end = delay + static_cast<double>(r) * step;
    if (!(fast ? end > limit : end < limit)) {
      const double toLimit = step != 0.0 ? (limit - delay) / step : 0.0;
      r = toLimit > 2.0 && toLimit < static_cast<double>(r) ? static_cast<int32_t>(toLimit) - 1 : 0;
      const double shorter = delay + static_cast<double>(r) * step;
      if (!(fast ? shorter > limit : shorter < limit)) r = 0;
    }
  }
  const double span = static_cast<double>(r) * step;
  auto inLimits = [](double x) { return x >= kMinReadDelay && x <= kMaxReadDelay; };
  if (r <= 0 || !inLimits(delay) || !inLimits(delay + span) || !inLimits(other) || !inLimits(other + span)) return 0;
  return r;
}

// readPosition for count frames from w, the distance moving by step each
// frame, all on the grid steadyRun checks: the position shifted up by 8192
// (exact there) is positive, so truncation is floor, and the index differs
// from readPosition's by 8192, which the line's mask removes.
void gridPositions(int32_t w, double delay, double step, int32_t count, int32_t* index, float* fraction) {
  for (int32_t k = 0; k < count; ++k) {
    const double pos = static_cast<double>((w + k) & kDelayLineMask) - (delay + static_cast<double>(k) * step) +
                       static_cast<double>(kDelayLineLength);
    const int32_t i = static_cast<int32_t>(pos);
    index[k] = i;
    fraction[k] = static_cast<float>(pos - static_cast<double>(i));
  }
}

}  // namespace

float PitchVoice::readAt(double delay) const { return cubicRead(delayLine, writeIndex, delay); }

float PitchVoice::processSample(float x) {
  float out;
  run<false>(&x, &out, 1);
  return out;
}

void PitchVoice::processBlock(const float* in, float* out, int32_t count, bool silentLine) {
  if (silentLine) {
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
      runSplit(in + done, out + done, part);
    } else {
      run<false>(in + done, out + done, part);
    }
  }
}

// run<false> in two passes: the writes and the read positions frame by frame
// (splices included, which see the line as it stands at their frame), then the
// reads, which no longer wait for each other. Only for frames whose reads
// cannot reach the samples written after them in this run.
void PitchVoice::runSplit(const float* in, float* out, int32_t count) {
  const int32_t first = writeIndex;

  // Each read as its base index and fraction (see cubicRead); frames that do
  // not cross-fade read their outgoing position twice.
  int32_t outIndex[kSplitFrames], inIndex[kSplitFrames];
  float outFraction[kSplitFrames], inFraction[kSplitFrames];
  float weight[kSplitFrames];
  bool fadingAt[kSplitFrames];
  const double step = 1.0 - static_cast<double>(pitchRatio);
  const bool fast = pitchRatio >= 1.0f;
  int32_t w = first;
  double delay = readDelay;
  double target = xfadeDelay;
  float phase = xfadePhase;
  float phaseStep = xfadeStep;
  bool fading = crossfading;
  for (int32_t n = 0; n < count; ++n) {
    const int32_t r = steadyRun(delay, fading ? target : delay, step, fast, fading, phase, phaseStep, count - n,
                                weight + n);
    if (r > 0) {
      // Frames that only move the positions, r of them: see steadyRun.
      for (int32_t k = 0; k < r; ++k) delayLine[(w + 1 + k) & kDelayLineMask] = in[n + k];
      gridPositions(w + 1, delay, step, r, outIndex + n, outFraction + n);
      if (fading) {
        gridPositions(w + 1, target, step, r, inIndex + n, inFraction + n);
        for (int32_t k = 0; k < r; ++k) phase = phase + phaseStep;
        target = target + static_cast<double>(r) * step;
      } else {
        for (int32_t k = 0; k < r; ++k) {
          inIndex[n + k] = outIndex[n + k];
          inFraction[n + k] = outFraction[n + k];
          weight[n + k] = 0.0f;
        }
      }
      for (int32_t k = 0; k < r; ++k) fadingAt[n + k] = fading;
      delay = delay + static_cast<double>(r) * step;
      w = (w + r) & kDelayLineMask;
      n += r - 1;
      continue;
    }
    w = (w + 1) & kDelayLineMask;
    delayLine[w] = in[n];
    readPosition(w, delay, outIndex[n], outFraction[n]);
    fadingAt[n] = fading;
    bool checkSplice = true;
    if (fading) {
      readPosition(w, target, inIndex[n], inFraction[n]);
      const float p = phase;
      weight[n] = p * p * (3.0f - 2.0f * p);
      phase = p + phaseStep;
      target = target + step;
      if (phase < 1.0f) {
        delay = delay + step;
        checkSplice = false;
      } else {
        // The new position takes over and moves a second step in this sample.
        fading = false;
        delay = target + step;
      }
    } else {
      inIndex[n] = outIndex[n];
      inFraction[n] = outFraction[n];
      weight[n] = 0.0f;
      delay = delay + step;
    }
    if (checkSplice && (fast ? delay <= kCatchUpDelay : delay >= kFallBehindDelay)) {
      spliceFromLoop(w, delay, false, fading, target, phase, phaseStep);
    }
    if (delay > kMaxReadDelay) delay = kMaxReadDelay;
    if (delay < kMinReadDelay) delay = kMinReadDelay;
  }
  writeIndex = w;
  readDelay = delay;
  xfadeDelay = target;
  xfadePhase = phase;
  xfadeStep = phaseStep;
  crossfading = fading;

  int32_t n = 0;
  for (; n + 4 <= count; n += 4) {
    float outgoing[4], incoming[4];
    cubicRead4(delayLine, outIndex + n, outFraction + n, outgoing);
    const bool anyFading = fadingAt[n] || fadingAt[n + 1] || fadingAt[n + 2] || fadingAt[n + 3];
    if (anyFading) cubicRead4(delayLine, inIndex + n, inFraction + n, incoming);
    for (int32_t l = 0; l < 4; ++l) {
      const float e = weight[n + l];
      out[n + l] = fadingAt[n + l] ? incoming[l] * e + outgoing[l] * (1.0f - e) : outgoing[l];
    }
  }
  for (; n < count; ++n) {
    const float outgoing = cubicAt(delayLine, outIndex[n], outFraction[n]);
    if (fadingAt[n]) {
      const float incoming = cubicAt(delayLine, inIndex[n], inFraction[n]);
      const float e = weight[n];
      out[n] = incoming * e + outgoing * (1.0f - e);
    } else {
      out[n] = outgoing;
    }
  }
}

// The state lives in locals through the frames, so that it stays in registers;
// a splice goes through the members.
template <bool kSilentLine>
void PitchVoice::run(const float* in, float* out, int32_t count) {
  const double step = 1.0 - static_cast<double>(pitchRatio);
  const bool fast = pitchRatio >= 1.0f;
  int32_t w = writeIndex;
  double delay = readDelay;
  double target = xfadeDelay;
  float phase = xfadePhase;
  float phaseStep = xfadeStep;
  bool fading = crossfading;
  bool tryForward = true;  // again after each cross-fade
  for (int32_t n = 0; n < count; ++n) {
    if (kSilentLine) {
      // On a silent line every output is 0 and only the positions move.
      if (!fading && tryForward) {
        // Steps with no splice and no limit in reach: every value on a 2^-40
        // grid below 8192 in size is exact in float64, so there each step is
        // exact and r steps add exactly r times the step. The position moves
        // one way, so where it ends decides.
        tryForward = false;
        const double limit = fast ? kCatchUpDelay : kFallBehindDelay;
        auto clear = [&](double end) {
          return end >= kMinReadDelay && end <= kMaxReadDelay && (fast ? end > limit : end < limit);
        };
        int32_t r = count - n;
        double end = delay + static_cast<double>(r) * step;
        if (!clear(end) && step != 0.0) {
          const double room = (limit - delay) / step;  // steps to the splice, about
          r = room > 2.0 && room < static_cast<double>(r) ? static_cast<int32_t>(room) - 1 : 0;
          end = delay + static_cast<double>(r) * step;
        }
        if (r > 0 && onFineGrid(delay) && onFineGrid(step) && delay >= kMinReadDelay && delay <= kMaxReadDelay &&
            clear(end)) {
          for (int32_t k = 0; k < r; ++k) out[n + k] = 0.0f;
          w = (w + r) & kDelayLineMask;
          delay = end;
          n += r;
          if (n == count) break;
        }
      }
      // Cross-fade steps before the last one: no splice check, the phase and
      // both positions move.
      while (fading && n < count) {
        const float next = phase + phaseStep;
        if (!(next < 1.0f)) break;
        phase = next;
        target = target + step;
        delay = delay + step;
        if (delay > kMaxReadDelay) delay = kMaxReadDelay;
        if (delay < kMinReadDelay) delay = kMinReadDelay;
        w = (w + 1) & kDelayLineMask;
        out[n++] = 0.0f;
      }
      if (n == count) break;
    }
    w = (w + 1) & kDelayLineMask;
    // A line of zeros stays one, and every read of it is exactly 0.
    if (!kSilentLine) delayLine[w] = in[n];
    const float outgoing = kSilentLine ? 0.0f : cubicRead(delayLine, w, delay);
    float o;
    bool checkSplice = true;
    if (fading) {
      const float incoming = kSilentLine ? 0.0f : cubicRead(delayLine, w, target);
      const float p = phase;
      const float e = p * p * (3.0f - 2.0f * p);
      phase = p + phaseStep;
      o = incoming * e + outgoing * (1.0f - e);
      target = target + step;
      if (phase < 1.0f) {
        delay = delay + step;
        checkSplice = false;
      } else {
        // The new position takes over and moves a second step in this sample.
        fading = false;
        delay = target + step;
        tryForward = true;
      }
    } else {
      o = outgoing;
      delay = delay + step;
    }
    if (checkSplice && (fast ? delay <= kCatchUpDelay : delay >= kFallBehindDelay)) {
      spliceFromLoop(w, delay, kSilentLine, fading, target, phase, phaseStep);
    }
    if (delay > kMaxReadDelay) delay = kMaxReadDelay;
    if (delay < kMinReadDelay) delay = kMinReadDelay;
    out[n] = o;
  }
  writeIndex = w;
  readDelay = delay;
  xfadeDelay = target;
  xfadePhase = phase;
  xfadeStep = phaseStep;
  crossfading = fading;
}

void PitchVoice::reset() {
  crossfading = false;
  for (float& sample : delayLine) sample = 0.0f;
  writeIndex = 0;
  readDelay = kResetReadDelay;
}

void PitchVoice::spliceFromLoop(int32_t w, double delay, bool silentLine, bool& fading, double& target,
                                float& phase, float& phaseStep) {
  writeIndex = w;
  readDelay = delay;
  crossfading = fading;
  splice(silentLine);
  fading = crossfading;
  target = xfadeDelay;
  phase = xfadePhase;
  phaseStep = xfadeStep;
}

void PitchVoice::splice(bool silentLine) {
  const int32_t dInt = static_cast<int32_t>(readDelay);
  const float grain =
      fmaxf(fminf(kGrainScale / fmaxf(fabsf(1.0f - pitchRatio), kMinSpeedDifference), kMaxGrain), kMinGrain);
  const int32_t g = static_cast<int32_t>(grain);
  int32_t n = static_cast<int32_t>(fmaxf(pitchRatio * static_cast<float>(g), kMinCompareLength));
  if (n > dInt - kCompareMargin) n = dInt - kCompareMargin;
  if (n <= kCompareFloor) n = kCompareFloor;
  // A fast voice jumps back, away from the input; a slow one forward, towards it.
  const double base = pitchRatio >= 1.0f ? readDelay + kNominalJump : readDelay - kNominalJump;
  const int32_t baseInt = static_cast<int32_t>(base);
  const int32_t offset = silentLine ? silentBestOffset(baseInt, n) : fastBestOffset(baseInt, dInt, n);
  crossfading = true;
  xfadePhase = 0.0f;
  xfadeStep = 1.0f / static_cast<float>(g);
  xfadeDelay = base + offset;
}

int32_t PitchVoice::bestOffset(int32_t baseInt, int32_t dInt, int32_t n) const {
  const int32_t w = writeIndex;
  // The reference is what the current read position is about to play.
  double refEnergy = 0.0;
  for (int32_t j = 0; j < n; j += kCompareStep) {
    const double r = delayLine[(w - dInt + j) & kDelayLineMask];
    refEnergy += r * r;
  }
  float bestScore = kInitialBestScore;
  int32_t best = 0;
  for (int32_t k = -kSearchRadius; k <= kSearchRadius; k += kSearchStep) {
    const int32_t cd = baseInt + k;
    if (cd < n + kCandidateMargin || cd > kMaxCandidateDelay) continue;
    double cross = 0.0;
    double candEnergy = 0.0;
    for (int32_t j = 0; j < n; j += kCompareStep) {
      const double r = delayLine[(w - dInt + j) & kDelayLineMask];
      const double c = delayLine[(w - cd + j) & kDelayLineMask];
      cross += r * c;
      candEnergy += c * c;
    }
    candEnergy = kCandidateEnergyFloor + candEnergy;
    const float corr = static_cast<float>(cross / std::sqrt(kCorrelationFloor + refEnergy * candEnergy));
    const float score = corr + distancePenalty(k);
    if (score > bestScore) {
      bestScore = score;
      best = k;
    }
  }
  return best;
}

}  // namespace kelvane
