/*
 * Runs an input through the plug-in block by block and writes the output, with a tail after the
 * input's end. scheduleFreezes turns time ranges into press and release events in frame order,
 * tailFor works out the tail from them, and renderBlocks cuts its blocks so that each event falls
 * on a block boundary. When the input proves shorter than announced, renderBlocks moves the
 * remaining events and works out the tail again, so lengths can change in the middle of a render.
 * Levels and progress are gathered along the way from the same blocks.
 */
#include "tools/render/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/render/failure.h"
#include "tools/render/interrupt.h"

namespace render {
namespace {

constexpr double kProgressDelay = 1.0;     // seconds before a bar appears
constexpr double kProgressInterval = 0.1;  // seconds between redraws
constexpr int kProgressWidth = 40;

// A steady clock, so that setting the system time does not disturb the progress bar or the
// measured duration.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

}  // namespace

ProgressBar::ProgressBar(double rate) : rate_(rate), start_(now()) {}

// Goes back to the start of the line and erases it, but only if a bar was drawn; a short render
// leaves standard error untouched.
ProgressBar::~ProgressBar() {
  if (shown_) std::fprintf(stderr, "\r\033[K");
}

// Can be called after every block, however small, since it draws at most once per interval. total
// is taken afresh on each call because it shrinks when the input ends early.
void ProgressBar::rendered(int64_t frames, int64_t total) {
  const double elapsed = now() - start_;
  if (elapsed < kProgressDelay || elapsed - lastDraw_ < kProgressInterval) return;
  lastDraw_ = elapsed;
  // An empty render counts as complete, which avoids a division by zero. Half way gives 20 of the
  // 40 places as '#', and resize fills the rest with dots.
  const double fraction = total > 0 ? static_cast<double>(frames) / static_cast<double>(total) : 1.0;
  std::string bar(static_cast<std::size_t>(fraction * kProgressWidth), '#');
  bar.resize(kProgressWidth, '.');
  std::fprintf(stderr, "\r[%s] %3d%%  %.1f of %.1f s", bar.c_str(), static_cast<int>(fraction * 100.0),
               static_cast<double>(frames) / rate_, static_cast<double>(total) / rate_);
  std::fflush(stderr);
  shown_ = true;
}

TailRule::Tail TailRule::tailFor(int64_t inputFrames, const std::vector<FreezeEvent>& events) const {
  Tail tail;
  if (fixedFrames >= 0) {
    tail.frames = fixedFrames;
    return tail;
  }
  tail.frames = ownFrames;
  // Events are in frame order, so the first release found from the back is the last one.
  const auto lastRelease = std::find_if(events.rbegin(), events.rend(), [](const FreezeEvent& e) { return e.value < 0.5f; });
  if (lastRelease == events.rend()) return tail;
  // A freeze held to the end is the user's to end: its release is only where the input stops.
  if (lastRelease->atInputEnd) {
    tail.heldAtEnd = true;
    return tail;
  }
  // Counted from the input's end: a release at frame 40000 with a fade of 96000 frames in an input
  // of 48000 needs 88000 more. It is negative when the fade ends inside the input, and the
  // plug-in's own tail then decides.
  const int64_t faded = lastRelease->frame + releaseFrames - inputFrames;
  if (faded > maxFrames) {
    // The cap limits the release only; a longer tail of the plug-in's own still counts in full.
    tail.frames = std::max(ownFrames, maxFrames);
    tail.capped = true;
  } else {
    tail.frames = std::max(ownFrames, faded);
  }
  return tail;
}

std::vector<FreezeEvent> scheduleFreezes(const std::vector<FreezeRange>& ranges, int64_t inputFrames, double rate) {
  const double duration = static_cast<double>(inputFrames) / rate;
  struct Span {
    int64_t press;
    int64_t release;  // -1: held until the next press or the input's end
    const FreezeRange* range;
  };
  std::vector<Span> spans;
  for (const FreezeRange& r : ranges) {
    // A press must come before the end, while a release may fall exactly on it.
    const bool atInside = r.at >= 0.0 && r.at < duration;
    const bool untilInside = !r.hasUntil || r.until <= duration;
    if (!atInside || !untilInside) {
      throw Failure(kExitUsage, "--freeze " + r.text + " lies outside the input (0 to " + seconds(duration) + ")");
    }
    const int64_t press = std::llround(r.at * rate);
    // A range that rounds to nothing still gets one frame, since a press and a release on the same
    // frame would not reach the plug-in as a freeze.
    const int64_t release = r.hasUntil ? std::max(press + 1, static_cast<int64_t>(std::llround(r.until * rate))) : -1;
    spans.push_back(Span{press, release, &r});
  }
  // Ranges may be given in any order. Those with equal presses keep the order given, so the
  // overlap message names them that way.
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.press < b.press; });

  std::vector<FreezeEvent> events;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    Span& s = spans[i];
    const bool last = i + 1 == spans.size();
    const int64_t nextPress = last ? inputFrames : spans[i + 1].press;
    if (s.release < 0) s.release = nextPress;
    // Two presses need at least two frames between them, one with the switch on and one with it
    // off. With presses at 100 and 102 the release moves to 101; with 100 and 101 there is no room
    // for it.
    if (!last && (s.release > nextPress || nextPress <= s.press + 1)) {
      throw Failure(kExitUsage, "--freeze " + s.range->text + " overlaps --freeze " + spans[i + 1].range->text);
    }
    // The plug-in reads the switch once per block: a new press right after a
    // release needs one frame with the switch off to be seen as a new freeze.
    if (!last && s.release == nextPress) s.release = nextPress - 1;
    events.push_back(FreezeEvent{s.press, 1.0f, false, s.range->text});
    // Held to the end of the input: released where the file really ends.
    events.push_back(FreezeEvent{s.release, 0.0f, last && !s.range->hasUntil, s.range->text});
  }
  return events;
}

namespace {

// Sums squares into the window each frame falls in, and keeps its peaks.
class LevelMeter {
 public:
  // Refers to the caller's track and reads its window on each call, so the window must be set
  // before the first add.
  explicit LevelMeter(LevelTrack& track) : track_(track) {}

  void add(const float* inL, const float* inR, const float* outL, const float* outR, int64_t frames) {
    if (track_.window <= 0) return;
    for (int64_t i = 0; i < frames; ++i) {
      sums_[0] += static_cast<double>(inL[i]) * inL[i];
      sums_[1] += static_cast<double>(inR[i]) * inR[i];
      sums_[2] += static_cast<double>(outL[i]) * outL[i];
      sums_[3] += static_cast<double>(outR[i]) * outR[i];
      peaks_[0] = std::max({peaks_[0], std::fabs(inL[i]), std::fabs(inR[i])});
      peaks_[1] = std::max({peaks_[1], std::fabs(outL[i]), std::fabs(outR[i])});
      // The sums carry over from one block to the next: with a window of 480 and blocks of 128,
      // the first window closes at frame 96 of the fourth block.
      if (++count_ == track_.window) flush();
    }
  }

  void flush() {
    // Nothing is added when the last window has just closed, so the closing flush in renderBlocks
    // leaves no empty entry.
    if (count_ == 0) return;
    std::vector<float>* tracks[4] = {&track_.inL, &track_.inR, &track_.outL, &track_.outR};
    for (int c = 0; c < 4; ++c) {
      // Divides by the frames really summed, so a shorter last window still gives a true mean.
      tracks[c]->push_back(static_cast<float>(sums_[c] / static_cast<double>(count_)));
      sums_[c] = 0.0;
    }
    track_.inPeak.push_back(peaks_[0]);
    track_.outPeak.push_back(peaks_[1]);
    peaks_[0] = peaks_[1] = 0.0f;
    count_ = 0;
  }

 private:
  LevelTrack& track_;
  double sums_[4] = {};
  float peaks_[2] = {};
  int64_t count_ = 0;
};

}  // namespace

// Two decimals below 100 seconds and none from there on.
std::string shortInputNote(int64_t frames, int64_t headerFrames, double rate) {
  const auto shown = [](double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, seconds < 100.0 ? "%.2f s" : "%.0f s", seconds);
    return std::string(text);
  };
  return "the file ends after " + shown(static_cast<double>(frames) / rate) + " of the " +
         shown(static_cast<double>(headerFrames) / rate) + " its header gives";
}

RenderResult renderBlocks(PluginHost& plugin, AudioSource& source, OutputFile& output, const RenderJob& job) {
  RenderResult result;
  // A copy, because an input that ends early moves events, and the caller gets them back as
  // rendered.
  result.events = job.events;
  std::vector<FreezeEvent>& events = result.events;
  // Until the file proves shorter than its header says.
  int64_t inputFrames = source.frames();
  result.tail = job.tail.tailFor(inputFrames, events);
  int64_t total = inputFrames + result.tail.frames;
  const auto block = static_cast<std::size_t>(job.blockSize);
  std::vector<float> inL(block), inR(block), outL(block), outR(block);
  result.levels.window = job.levelWindow;
  LevelMeter meter(result.levels);
  const double start = now();

  std::size_t nextEvent = 0;
  int64_t position = 0;
  bool inputEnded = false;
  bool frozen = job.frozenAtStart;
  while (position < total) {
    stopIfInterrupted();
    // The switch is set before the block is processed, as the plug-in reads it once per block.
    while (nextEvent < events.size() && events[nextEvent].frame <= position) {
      plugin.setParameter(job.freezeIndex, events[nextEvent].value);
      frozen = events[nextEvent].value >= 0.5f;
      ++nextEvent;
    }
    int64_t frames = std::min<int64_t>(job.blockSize, total - position);
    // Ends the block at the next event: at frame 256 with an event at 300, it is 44 frames long.
    // Events up to this position are already sent, so at least one frame remains.
    if (nextEvent < events.size()) frames = std::min(frames, events[nextEvent].frame - position);

    int64_t got = 0;
    if (!inputEnded && position < inputFrames) {
      const int64_t wanted = std::min(frames, inputFrames - position);
      got = source.read(inL.data(), inR.data(), wanted);
      if (got < wanted) {
        // A read cut short by a signal is no end of the file.
        stopIfInterrupted();
        // The file ends before its header says: from here on it is rendered
        // as a file of this length, with its tail after the real end.
        inputEnded = true;
        inputFrames = position + got;
        // Only events still to come are checked; the earlier ones have already gone to the
        // plug-in. A release may fall on the real end, a press may not.
        for (std::size_t k = nextEvent; k < events.size(); ++k) {
          FreezeEvent& e = events[k];
          if (e.atInputEnd) {
            e.frame = std::min(e.frame, inputFrames);
          } else if (e.value >= 0.5f ? e.frame >= inputFrames : e.frame > inputFrames) {
            throw Failure(kExitUsage, "--freeze " + e.text + " lies outside the input (0 to " +
                                          seconds(static_cast<double>(inputFrames) / source.sampleRate()) + "): " +
                                          shortInputNote(inputFrames, source.headerFrames(), source.sampleRate()));
          }
        }
        result.tail = job.tail.tailFor(inputFrames, events);
        total = inputFrames + result.tail.frames;
        // This block ends where the input does, so that a release moved there
        // falls on a block boundary.
        if (got == 0) continue;
        frames = got;
      }
    }
    // Silence feeds the tail and fills a block that runs over the end of the input.
    std::fill(inL.begin() + got, inL.begin() + frames, 0.0f);
    std::fill(inR.begin() + got, inR.begin() + frames, 0.0f);

    plugin.process(inL.data(), inR.data(), outL.data(), outR.data(), static_cast<int32_t>(frames),
                   static_cast<double>(position));
    for (int64_t i = 0; i < frames; ++i) {
      const auto k = static_cast<std::size_t>(i);
      // Counted before the fade, which would bring clipped samples back under the knee.
      result.softClipped += (std::fabs(outL[k]) > kSoftClipKnee ? 1 : 0) + (std::fabs(outR[k]) > kSoftClipKnee ? 1 : 0);
    }
    // A fade longer than the output fades all of it.
    result.fadeFrames = std::min(total, job.fadeOutFrames);
    const int64_t fadeStart = total - result.fadeFrames;
    for (int64_t i = std::max<int64_t>(0, fadeStart - position); i < frames; ++i) {
      // With 1000 frames and a fade of 100, frame 900 gets 0.99 and frame 999 gets 0. Without a
      // fade the loop does not run, so there is no division by zero.
      const float gain = static_cast<float>(total - position - i - 1) / static_cast<float>(result.fadeFrames);
      outL[static_cast<std::size_t>(i)] *= gain;
      outR[static_cast<std::size_t>(i)] *= gain;
    }
    for (int64_t i = 0; i < frames; ++i) {
      // Taken after the fade, so it is the peak of what is written.
      result.peak = std::max({result.peak, std::fabs(outL[static_cast<std::size_t>(i)]),
                              std::fabs(outR[static_cast<std::size_t>(i)])});
    }
    meter.add(inL.data(), inR.data(), outL.data(), outR.data(), frames);
    output.write(outL.data(), outR.data(), frames);
    position += frames;
    if (job.progress != nullptr) job.progress->rendered(position, total);
  }
  meter.flush();
  result.frames = total;
  result.inputFrames = inputFrames;
  // An event at the very end of the output is not sent. With no tail, a freeze held to the input's
  // end therefore counts as still on.
  result.frozenAtEnd = frozen;
  result.wallSeconds = now() - start;
  return result;
}

}  // namespace render
