/*
 * Renders one input through a plug-in that is already set up and describes the result in words.
 * renderOne turns the options from seconds into frames, runs the block renderer, stages an
 * optional plot, commits the audio and only then builds the summary texts, which its caller
 * prints. The two warning functions judge the freeze settings: one looks at the options as a
 * whole, the other at the scheduled events of a single file, since its answer depends on the
 * sample rate.
 */
#include "tools/render/file_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/render/failure.h"
#include "tools/render/interrupt.h"
#include "tools/render/plot.h"

namespace render {
namespace {

// A one-pole envelope falls by 90 dB in ln(10^4.5) time constants.
constexpr double kTimeConstantsTo90dB = 10.361632918;
// In seconds; limits the tail only where --tail does not set it.
constexpr double kMaxDefaultTail = 60.0;
// Below this the output is taken as silence (about -120 dBFS).
constexpr float kSilentPeak = 1e-6f;
// The plug-in's loop holds the 14000 samples of input before the press.
constexpr int64_t kCaptureFrames = 14000;
// More of the output than this through the soft clip is audible distortion.
constexpr double kClippedShareToWarn = 0.001;
// One plotted level covers this much time, 2205 frames at 44100 Hz.
constexpr double kLevelWindowSeconds = 0.05;

std::string secondsText(int64_t frames, double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / rate);
  return text;
}

// Rounds to whole milliseconds: 22050 frames at 44100 Hz give "500 ms".
std::string milliseconds(int64_t frames, double rate) {
  return std::to_string(static_cast<long long>(std::llround(static_cast<double>(frames) * 1000.0 / rate))) + " ms";
}

}  // namespace

// A peak of 0.5 gives "-6.0 dBFS"; zero is handled apart because it has no finite logarithm.
std::string decibels(float peak) {
  if (peak <= 0.0f) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
  return text;
}

// An unknown id, or an index past the values, gives 0, so callers cannot tell a missing parameter
// from one set to zero.
float plainValue(PluginHost& plugin, const char* id) {
  const int32_t index = plugin.description().findParam(id);
  const std::vector<float> values = plugin.plainValues();
  return index >= 0 && static_cast<std::size_t>(index) < values.size() ? values[static_cast<std::size_t>(index)] : 0.0f;
}

// The caller must have set the plug-in's sample rate, block size and state before. Both plot and
// progress may be null.
RenderSummary renderOne(PluginHost& plugin, AudioSource& source, const RenderPlan& plan, const Options& options,
                        bool frozenAtStart, std::unique_ptr<PendingFile>* plot, ProgressListener* progress) {
  const double rate = source.sampleRate();
  RenderJob job;
  job.blockSize = options.blockSize;
  job.events = plan.events;
  job.frozenAtStart = frozenAtStart;
  job.freezeIndex = plugin.description().findParam("freeze");
  // A plug-in without this parameter can still render, as long as no freeze was asked for.
  if (!job.events.empty() && job.freezeIndex < 0) throw Failure(kExitSetting, "the plug-in has no 'freeze' parameter");
  // Here -1 means that no tail was given, while 0 is a real request for none.
  job.tail.fixedFrames = options.tailSeconds >= 0.0 ? std::llround(options.tailSeconds * rate) : -1;
  job.tail.ownFrames = std::max(0, plugin.tailSize());
  // The release is in milliseconds: 1500 ms gives about 15.5 s, or 685422 frames at 44100 Hz.
  job.tail.releaseFrames = std::llround(kTimeConstantsTo90dB * plainValue(plugin, "release") * 0.001 * rate);
  job.tail.maxFrames = std::llround(kMaxDefaultTail * rate);
  job.fadeOutFrames = std::llround(options.fadeOutSeconds * rate);
  // Zero switches the level measurement off, so with a plot the window is kept to at least one
  // frame.
  job.levelWindow = plot != nullptr ? std::max<int64_t>(1, std::llround(kLevelWindowSeconds * rate)) : 0;
  job.progress = progress;

  plugin.resume();
  OutputFile output(plan.outputPath, rate, plan.format, !options.noDither);
  const RenderResult result = renderBlocks(plugin, source, output, job);
  plugin.suspend();
  // Drawn and staged before the audio is committed, so a plot that fails stops the run while the
  // output is not yet in place.
  if (plot != nullptr) {
    PlotRequest request;
    request.title = plan.outputPath == kStandardOutput ? "standard output" : plan.outputPath;
    request.sampleRate = rate;
    request.levels = &result.levels;
    request.events = result.events;
    request.frozenAtStart = frozenAtStart;
    const std::vector<uint8_t> bytes = drawLevelPlot(request, options.plotPath);
    *plot = stageFile(options.plotPath, bytes.data(), bytes.size(), "plot", Content::kBinary);
  }
  // From here on the run's files are put in place together.
  stopIfInterrupted();
  output.commit();

  RenderSummary summary;
  // Fewer frames arrived than the header announced; the render still counts as good and the
  // summary carries a note.
  if (result.inputFrames < source.headerFrames()) {
    summary.shortInput = plan.inputName + ": " + shortInputNote(result.inputFrames, source.headerFrames(), rate);
  }
  summary.seconds = static_cast<double>(result.frames) / rate;
  summary.peak = result.peak;
  const std::string shownOutput = plan.outputPath == kStandardOutput ? "standard output" : plan.outputPath;
  // The fade can be shorter than asked only when the output itself is.
  if (result.fadeFrames < job.fadeOutFrames) {
    summary.longFade = "--fade-out " + options.fadeOutText + " is longer than the output of " +
                       shownOutput + " (" + secondsText(result.frames, rate) + "): the whole output is faded";
  }
  // Both channels' samples, as the output stage treats them.
  const double share = result.frames > 0 ? static_cast<double>(result.softClipped) / (2.0 * static_cast<double>(result.frames)) : 0.0;
  char clip[96];
  std::snprintf(clip, sizeof clip, "%lld samples soft-clipped (%.3g %%)", static_cast<long long>(result.softClipped),
                share * 100.0);
  // Filled in for any render, while the warning below needs a share above 0.1 %. For 44100 frames,
  // 441 clipped samples out of 88200 are 0.5 %, so both are set.
  summary.softClip = clip;
  if (share > kClippedShareToWarn) {
    char warning[320];
    std::snprintf(warning, sizeof warning,
                  "%s: %.3g %% of the output samples went through the plug-in's soft clip above %s, which adds "
                  "distortion; lower out or level (--set out=-6dB) for a clean output",
                  shownOutput.c_str(), share * 100.0, decibels(kSoftClipKnee).c_str());
    summary.clipped = warning;
  }
  char line[512];
  // Speed is audio length over elapsed time: 5 s rendered in 0.25 s show as 20.0x. An elapsed time
  // of zero shows 0.0x instead of dividing by it.
  std::snprintf(line, sizeof line, "%s: %.2f s, %d Hz, %s, peak %s, %s, %.1fx real time", shownOutput.c_str(),
                summary.seconds, static_cast<int>(rate), formatName(plan.format).c_str(), decibels(result.peak).c_str(),
                clip, result.wallSeconds > 0.0 ? summary.seconds / result.wallSeconds : 0.0);
  summary.line = line;
  // Searched from the back, because only the last release decides whether the ending had time to
  // fade.
  const auto lastRelease = std::find_if(result.events.rbegin(), result.events.rend(),
                                        [](const FreezeEvent& e) { return e.value < 0.5f; });
  // Only the first matching remark is added, so the order matters: a fade-out ends the file
  // cleanly whatever the freeze was doing, and hides the others.
  if (result.fadeFrames > 0) {
    summary.line += ", faded out over " + milliseconds(result.fadeFrames, rate);
  } else if (result.frozenAtEnd && !job.events.empty()) {
    summary.line += ", ends mid-loop with freeze still held (--fade-out TIME ends it cleanly)";
  } else if (result.tail.heldAtEnd) {
    summary.line += ", ends with the loop still held at the end of the input (release it with --freeze AT:UNTIL, "
                    "or let it ring out with --tail TIME)";
  } else if (result.tail.capped) {
    summary.line += ", ends where the default tail stops (" + std::to_string(static_cast<int>(kMaxDefaultTail)) +
                    " s), before the release has fallen below -90 dB (--tail TIME for more)";
  } else if (lastRelease != result.events.rend() && result.frames < lastRelease->frame + job.tail.releaseFrames) {
    // A release at frame 100000 that needs 685422 frames is complete only if the output has at
    // least 785422.
    summary.line += ", ends before the release has faded (--fade-out TIME ends it cleanly)";
  }
  if (result.peak < kSilentPeak) {
    summary.silence = "the output is silent (peak " + decibels(result.peak) + ")";
  }
  return summary;
}

// Gives at most one warning. A freeze held from the start is tested first, as it decides what is
// heard whatever dry is; ranges given without it need no warning here.
void warnAboutFreeze(const Reporter& reporter, const Options& options, const std::vector<FreezeRange>& freezes,
                     bool frozenAtStart, bool dryIsZero) {
  if (frozenAtStart && freezes.empty()) {
    reporter.warn("freeze is on from the first sample and holds nothing: the capture needs audio before the press; "
                  "press it during the input with --freeze AT[:UNTIL] instead");
  } else if (frozenAtStart) {
    // The earliest press is the one lost, wherever it stands in the list. The list cannot be empty
    // here, since the branch above took that case.
    const auto first = std::min_element(freezes.begin(), freezes.end(),
                                        [](const FreezeRange& a, const FreezeRange& b) { return a.at < b.at; });
    reporter.warn("freeze is on from the first sample (the setting switches it on) and holds the silence before the "
                  "input; the press of --freeze " + first->text + " changes nothing and is lost, and that silence is "
                  "held until its release; add --set freeze=Off for the press to capture the input");
  } else if (freezes.empty() && dryIsZero) {
    reporter.warn(std::string("no --freeze AT[:UNTIL] given and dry is 0") + (options.wetOnly ? " (--wet-only)" : "") +
                  ": nothing is frozen and nothing else passes, so the output is silent");
  } else if (freezes.empty()) {
    reporter.warn("no --freeze AT[:UNTIL] given: nothing is frozen, so the output is the dry signal through the output stage");
  }
}

std::vector<std::string> earlyPresses(const std::vector<FreezeEvent>& events, double rate, bool frozenAtStart) {
  std::vector<std::string> warnings;
  // Rounded up to hundredths, so that the advised time is never too early: 14000 / 44100 = 0.317
  // becomes 0.32, whereas 0.31 would be only 13671 samples.
  const double fullAt = std::ceil(static_cast<double>(kCaptureFrames) / rate * 100.0) / 100.0;
  char advice[96];
  std::snprintf(advice, sizeof advice, "press at %.2f s or later to hold a full loop of %lld samples", fullAt,
                static_cast<long long>(kCaptureFrames));
  // When freeze is already on, the first press changes nothing and captures nothing, so it is
  // passed over. This relies on the events being in time order.
  bool swallowed = frozenAtStart;
  for (const FreezeEvent& e : events) {
    if (e.value < 0.5f) continue;
    if (swallowed) {
      swallowed = false;
      continue;
    }
    if (e.frame >= kCaptureFrames) continue;
    if (e.frame == 0) {
      warnings.push_back("--freeze " + e.text + " presses at the first sample, before any input: the loop holds silence; " + advice);
    } else {
      char text[160];
      // A press at frame 4410 at 44100 Hz reports 0.10 s of input and 14000 - 4410 = 9590 samples
      // of silence.
      std::snprintf(text, sizeof text, " presses after %.2f s of input: %lld of the loop's %lld samples are the silence before it; ",
                    static_cast<double>(e.frame) / rate, static_cast<long long>(kCaptureFrames - e.frame),
                    static_cast<long long>(kCaptureFrames));
      warnings.push_back("--freeze " + e.text + text + advice);
    }
  }
  return warnings;
}

}  // namespace render
