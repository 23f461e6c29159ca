// kelvane-render: a command-line host that runs the Kelvane plug-in over
// audio files exactly as a host does, through the effect record only.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "tools/render/audio_file.h"
#include "tools/render/demo.h"
#include "tools/render/failure.h"
#include "tools/render/interrupt.h"
#include "tools/render/options.h"
#include "tools/render/paths.h"
#include "tools/render/plot.h"
#include "tools/render/plugin_host.h"
#include "tools/render/render.h"
#include "tools/render/settings.h"
#include "tools/render/setup.h"
#include "tools/render/views.h"
#include "tools/render/workers.h"

namespace render {
namespace {

constexpr double kDefaultRate = 44100.0;
// A one-pole envelope falls by 90 dB in ln(10^4.5) time constants.
constexpr double kTimeConstantsTo90dB = 10.361632918;
constexpr double kMaxDefaultTail = 60.0;
// Below this the output is taken as silence (about -120 dBFS).
constexpr float kSilentPeak = 1e-6f;
// The plug-in's loop holds the 14000 samples of input before the press.
constexpr int64_t kCaptureFrames = 14000;
// More of the output than this through the soft clip is audible distortion.
constexpr double kClippedShareToWarn = 0.001;
constexpr double kLevelWindowSeconds = 0.05;
constexpr const char* kPluginFile = "kelvane.so";

// Beside the tool, one folder up as in the build tree
// (build/<preset>/tools/kelvane-render and build/<preset>/kelvane.so), or where
// an install puts it (<prefix>/bin/kelvane-render and <prefix>/lib/vst/kelvane.so).
std::string defaultPluginPath() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) throw Failure(kExitPlugin, "cannot find this tool's folder; give the plug-in with --plugin PATH");
  exe[n] = '\0';
  std::string folder(exe);
  folder.erase(folder.find_last_of('/') + 1);
  for (const std::string& candidate :
       {folder + kPluginFile, folder + "../" + kPluginFile, folder + "../lib/vst/" + kPluginFile}) {
    if (access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  throw Failure(kExitPlugin, std::string("no ") + kPluginFile + " in " + folder + ", its parent folder or " + folder +
                                 "../lib/vst; give the plug-in with --plugin PATH");
}

std::string decibels(float peak) {
  if (peak <= 0.0f) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
  return text;
}

float plainValue(PluginHost& plugin, const char* id) {
  const int32_t index = plugin.description().findParam(id);
  const std::vector<float> values = plugin.plainValues();
  return index >= 0 && static_cast<std::size_t>(index) < values.size() ? values[static_cast<std::size_t>(index)] : 0.0f;
}

// What one render needs besides the plug-in.
struct RenderPlan {
  std::string inputName;  // for warnings
  std::string outputPath;
  int format = 0;
  std::vector<FreezeEvent> events;
};

struct RenderSummary {
  std::string line;       // the summary line, without a newline
  std::string shortInput; // a warning, or empty
  std::string silence;    // a warning, or empty
  std::string longFade;   // a warning, or empty
  std::string clipped;    // a warning, or empty
  double seconds = 0.0;
  float peak = 0.0f;
  std::string softClip;   // "12 samples soft-clipped (0.01 %)"
};

std::string secondsText(int64_t frames, double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / rate);
  return text;
}

std::string milliseconds(int64_t frames, double rate) {
  return std::to_string(static_cast<long long>(std::llround(static_cast<double>(frames) * 1000.0 / rate))) + " ms";
}

RenderSummary renderOne(PluginHost& plugin, AudioSource& source, const RenderPlan& plan, const Options& options,
                        bool frozenAtStart, std::unique_ptr<PendingFile>* plot, ProgressListener* progress) {
  const double rate = source.sampleRate();
  RenderJob job;
  job.blockSize = options.blockSize;
  job.events = plan.events;
  job.frozenAtStart = frozenAtStart;
  job.freezeIndex = plugin.description().findParam("freeze");
  if (!job.events.empty() && job.freezeIndex < 0) throw Failure(kExitSetting, "the plug-in has no 'freeze' parameter");
  job.tail.fixedFrames = options.tailSeconds >= 0.0 ? std::llround(options.tailSeconds * rate) : -1;
  job.tail.ownFrames = std::max(0, plugin.tailSize());
  job.tail.releaseFrames = std::llround(kTimeConstantsTo90dB * plainValue(plugin, "release") * 0.001 * rate);
  job.tail.maxFrames = std::llround(kMaxDefaultTail * rate);
  job.fadeOutFrames = std::llround(options.fadeOutSeconds * rate);
  job.levelWindow = plot != nullptr ? std::max<int64_t>(1, std::llround(kLevelWindowSeconds * rate)) : 0;
  job.progress = progress;

  plugin.resume();
  OutputFile output(plan.outputPath, rate, plan.format, !options.noDither);
  const RenderResult result = renderBlocks(plugin, source, output, job);
  plugin.suspend();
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
  if (result.inputFrames < source.headerFrames()) {
    summary.shortInput = plan.inputName + ": " + shortInputNote(result.inputFrames, source.headerFrames(), rate);
  }
  summary.seconds = static_cast<double>(result.frames) / rate;
  summary.peak = result.peak;
  const std::string shownOutput = plan.outputPath == kStandardOutput ? "standard output" : plan.outputPath;
  if (result.fadeFrames < job.fadeOutFrames) {
    summary.longFade = "--fade-out " + printable(options.fadeOutText) + " is longer than the output of " +
                       shownOutput + " (" + secondsText(result.frames, rate) + "): the whole output is faded";
  }
  // Both channels' samples, as the output stage treats them.
  const double share = result.frames > 0 ? static_cast<double>(result.softClipped) / (2.0 * static_cast<double>(result.frames)) : 0.0;
  char clip[96];
  std::snprintf(clip, sizeof clip, "%lld samples soft-clipped (%.3g %%)", static_cast<long long>(result.softClipped),
                share * 100.0);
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
  std::snprintf(line, sizeof line, "%s: %.2f s, %d Hz, %s, peak %s, %s, %.1fx real time", shownOutput.c_str(),
                summary.seconds, static_cast<int>(rate), formatName(plan.format).c_str(), decibels(result.peak).c_str(),
                clip, result.wallSeconds > 0.0 ? summary.seconds / result.wallSeconds : 0.0);
  summary.line = line;
  const auto lastRelease = std::find_if(result.events.rbegin(), result.events.rend(),
                                        [](const FreezeEvent& e) { return e.value < 0.5f; });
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
    summary.line += ", ends before the release has faded (--fade-out TIME ends it cleanly)";
  }
  if (result.peak < kSilentPeak) {
    summary.silence = "the output is silent (peak " + decibels(result.peak) + ")";
  }
  return summary;
}

// Said once before rendering: a render that freezes nothing, or that has the
// switch on from the first sample, which captures silence and swallows the
// first press.
void warnAboutFreeze(const Reporter& reporter, const Options& options, const std::vector<FreezeRange>& freezes,
                     bool frozenAtStart, bool dryIsZero) {
  if (frozenAtStart && freezes.empty()) {
    reporter.warn("freeze is on from the first sample and holds nothing: the capture needs audio before the press; "
                  "press it during the input with --freeze AT[:UNTIL] instead");
  } else if (frozenAtStart) {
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

// Presses with less input before them than a loop holds: the rest of the
// loop is the silence before the input. A press that the setting's freeze
// swallows is left out; warnAboutFreeze names it.
std::vector<std::string> earlyPresses(const std::vector<FreezeEvent>& events, double rate, bool frozenAtStart) {
  std::vector<std::string> warnings;
  const double fullAt = std::ceil(static_cast<double>(kCaptureFrames) / rate * 100.0) / 100.0;
  char advice[96];
  std::snprintf(advice, sizeof advice, "press at %.2f s or later to hold a full loop of %lld samples", fullAt,
                static_cast<long long>(kCaptureFrames));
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
      std::snprintf(text, sizeof text, " presses after %.2f s of input: %lld of the loop's %lld samples are the silence before it; ",
                    static_cast<double>(e.frame) / rate, static_cast<long long>(kCaptureFrames - e.frame),
                    static_cast<long long>(kCaptureFrames));
      warnings.push_back("--freeze " + e.text + text + advice);
    }
  }
  return warnings;
}

struct BatchRow {
  std::string input;
  std::string output;
  bool ok = false;
  std::string detail;
};

void printBatchTable(const std::vector<BatchRow>& rows, FILE* messages) {
  std::size_t widths[3] = {5, 6, 6};
  for (const BatchRow& r : rows) {
    widths[0] = std::max(widths[0], r.input.size());
    widths[1] = std::max(widths[1], r.output.size());
  }
  std::fprintf(messages, "\n%-*s  %-*s  %-6s  %s\n", static_cast<int>(widths[0]), "input", static_cast<int>(widths[1]),
               "output", "result", "details");
  int failed = 0;
  for (const BatchRow& r : rows) {
    std::fprintf(messages, "%-*s  %-*s  %-6s  %s\n", static_cast<int>(widths[0]), r.input.c_str(),
                 static_cast<int>(widths[1]), r.ok ? r.output.c_str() : "-", r.ok ? "ok" : "FAILED", r.detail.c_str());
    if (!r.ok) ++failed;
  }
  std::fprintf(messages, "%d of %zu rendered, %d failed\n", static_cast<int>(rows.size()) - failed, rows.size(), failed);
}

void makeFolder(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw Failure(kExitOutput, "--out-dir " + folder + " is not a folder");
    return;
  }
  if (mkdir(folder.c_str(), 0777) != 0) {
    throw Failure(kExitOutput, "cannot make the folder " + folder + ": " + std::strerror(errno));
  }
}

// Every file the run reads or writes, for the one check that no file is
// used twice where one use writes it.
std::vector<PathUse> filesUsed(const Options& options, bool single) {
  std::vector<PathUse> uses;
  if (single) {
    uses.push_back(PathUse{"IN", options.files[0], false, {}});
    uses.push_back(PathUse{"OUT", options.files[1], true, {}});
  } else if (!options.outDir.empty()) {
    for (const std::string& input : options.files) uses.push_back(PathUse{"input", input, false, {}});
    for (const std::string& input : options.files) {
      uses.push_back(PathUse{"output", batchOutputPath(options.outDir, input, options.format), true, input});
    }
  }
  uses.push_back(PathUse{"--demo", options.demoOutput, true, {}});
  uses.push_back(PathUse{"--state-out", options.stateOut, true, {}});
  uses.push_back(PathUse{"--preset-out", options.presetOut, true, {}});
  uses.push_back(PathUse{"--plot", options.plotPath, true, {}});
  uses.push_back(PathUse{"--state-in", options.stateIn, false, {}});
  uses.push_back(PathUse{"--preset-in", options.presetIn, false, {}});
  uses.push_back(PathUse{"--plugin", options.pluginPath, false, {}});
  return uses;
}

// What a batch shows while its files render, from every render thread: one
// line per finished file on standard output, failures and warnings on
// standard error, and on a terminal a status line there that names the files
// rendering now. Each goes out whole, the status line wiped first.
class BatchReport {
 public:
  BatchReport(const std::vector<std::string>& inputs, const Options& options, const Reporter& reporter)
      : inputs_(inputs),
        count_(inputs.size()),
        quiet_(options.quiet),
        status_(!options.quiet && isatty(STDERR_FILENO) != 0),
        reporter_(reporter),
        start_(secondsNow()) {}
  ~BatchReport() { wipeStatus(); }
  BatchReport(const BatchReport&) = delete;
  BatchReport& operator=(const BatchReport&) = delete;

  bool showsStatus() const { return status_; }

  void started(std::size_t input) {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.push_back(Running{input, 0.0});
  }

  void rendered(std::size_t input, double fraction) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (Running& r : running_) {
      if (r.input == input) r.fraction = fraction;
    }
    const double now = secondsNow();
    if (now - start_ < kStatusDelay || now - lastDraw_ < kStatusInterval) return;
    lastDraw_ = now;
    drawStatus();
  }

  void finished(std::size_t input, const std::string& summary) {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped(input);
    if (quiet_) return;
    std::printf("[%zu/%zu] %s -> %s\n", input + 1, count_, inputs_[input].c_str(), summary.c_str());
    std::fflush(stdout);
  }

  void failed(std::size_t input, const std::string& why) {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped(input);
    std::fprintf(stderr, "kelvane-render: [%zu/%zu] %s failed: %s\n", input + 1, count_, inputs_[input].c_str(), why.c_str());
  }

  void interrupted(std::size_t input) {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped(input);
  }

  void warn(const std::string& message) {
    const std::lock_guard<std::mutex> lock(mutex_);
    wipeStatus();
    reporter_.warn(message);
  }

 private:
  static constexpr double kStatusDelay = 1.0;     // seconds before the status line appears
  static constexpr double kStatusInterval = 0.1;  // seconds between redraws
  static constexpr std::size_t kStatusWidth = 79;

  struct Running {
    std::size_t input;
    double fraction;
  };

  static double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  void stopped(std::size_t input) {
    running_.erase(std::remove_if(running_.begin(), running_.end(), [&](const Running& r) { return r.input == input; }),
                   running_.end());
    ++done_;
    wipeStatus();
  }

  void wipeStatus() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }

  void drawStatus() {
    if (!status_ || running_.empty()) return;
    std::string line = "rendering";
    for (const Running& r : running_) {
      char percent[16];
      std::snprintf(percent, sizeof percent, " %d%%", static_cast<int>(r.fraction * 100.0));
      line += (&r == &running_.front() ? " " : ", ") + baseOf(inputs_[r.input]) + percent;
    }
    line += " (" + std::to_string(done_) + " of " + std::to_string(count_) + " done)";
    line = printable(line);
    // Cut to one terminal line, not inside a UTF-8 sequence.
    if (line.size() > kStatusWidth) {
      std::size_t cut = kStatusWidth;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0u) == 0x80u) --cut;
      line.resize(cut);
    }
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  const std::vector<std::string>& inputs_;
  std::size_t count_;
  bool quiet_;
  bool status_;
  const Reporter& reporter_;
  double start_;
  double lastDraw_ = 0.0;
  bool shown_ = false;
  std::size_t done_ = 0;
  std::vector<Running> running_;
  std::mutex mutex_;
};

// A render's progress for the batch's status line, passed on at most every
// tenth of a second.
class FileProgress : public ProgressListener {
 public:
  FileProgress(BatchReport& report, std::size_t input) : report_(report), input_(input) {}
  void rendered(int64_t frames, int64_t total) override {
    if (!report_.showsStatus() || ++blocks_ % kBlocksBetweenLooks != 0) return;
    report_.rendered(input_, total > 0 ? static_cast<double>(frames) / static_cast<double>(total) : 1.0);
  }

 private:
  static constexpr int kBlocksBetweenLooks = 64;
  BatchReport& report_;
  std::size_t input_;
  int blocks_ = 0;
};

// What every file of a batch is rendered with.
struct BatchSetup {
  const vsthost::PluginLibrary& library;
  const std::string& pluginPath;
  const std::vector<uint8_t>& setting;
  const Options& options;
  bool frozenAtStart;
  BatchReport& report;
};

// One input of the batch into its row; throws Interrupted, and nothing else.
void renderBatchFile(const BatchSetup& batch, std::size_t i, BatchRow& row) {
  const Options& options = batch.options;
  batch.report.started(i);
  try {
    InputFile source(row.input);
    RenderPlan plan;
    plan.inputName = row.input;
    plan.outputPath = row.output;
    plan.format = chooseOutputFormat(options.format, row.output, source.format(), source.sampleRate());
    plan.events = scheduleFreezes(options.freezes, source.frames(), source.sampleRate());
    for (const std::string& w : earlyPresses(plan.events, source.sampleRate(), batch.frozenAtStart)) {
      batch.report.warn(row.input + ": " + w);
    }
    // Every file gets a fresh instance with the same setting, as if it were the only one.
    PluginHost plugin(batch.library.entry(), batch.pluginPath);
    plugin.setSampleRate(source.sampleRate());
    plugin.setBlockSize(options.blockSize);
    if (!batch.setting.empty() && !plugin.restoreChunk(batch.setting)) {
      throw Failure(kExitSetting, "the plug-in refuses its own state");
    }
    FileProgress progress(batch.report, i);
    const RenderSummary summary = renderOne(plugin, source, plan, options, batch.frozenAtStart, nullptr, &progress);
    row.ok = true;
    char detail[96];
    std::snprintf(detail, sizeof detail, "%.2f s, peak %s", summary.seconds, decibels(summary.peak).c_str());
    row.detail = detail;
    if (!summary.shortInput.empty()) {
      batch.report.warn(summary.shortInput);
      row.detail += ", input cut short";
    }
    if (!summary.longFade.empty()) batch.report.warn(summary.longFade);
    if (!summary.clipped.empty()) {
      batch.report.warn(summary.clipped);
      row.detail += ", " + summary.softClip;
    }
    if (!summary.silence.empty()) {
      batch.report.warn(row.input + ": " + summary.silence);
      row.detail += ", silent";
    }
    batch.report.finished(i, summary.line);
  } catch (const Interrupted&) {
    row.detail = "interrupted";
    batch.report.interrupted(i);
    throw;
  } catch (const Failure& failure) {
    row.detail = printable(failure.message());
    batch.report.failed(i, row.detail);
  } catch (const std::exception& e) {
    row.detail = printable(e.what());
    batch.report.failed(i, row.detail);
  }
}

// How many files render at once: --jobs, else one per processor; never more than there are files.
int batchJobs(const Options& options) {
  const int wanted = options.jobs > 0 ? options.jobs : availableProcessors();
  return static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(wanted), options.files.size())));
}

int runBatch(const vsthost::PluginLibrary& library, const std::string& pluginPath, PluginHost& setup,
             const Options& options, const Reporter& reporter, bool frozenAtStart, Saves& saves) {
  makeFolder(options.outDir);
  const std::vector<uint8_t> setting = setup.chunk();
  warnAboutFreeze(reporter, options, options.freezes, frozenAtStart, plainValue(setup, "dry") <= 0.0f);
  const std::size_t count = options.files.size();
  std::vector<BatchRow> rows(count);
  // 0 waiting, 1 rendering, 2 done; 3 stopped by a signal.
  std::vector<std::atomic<int>> states(count);
  for (std::size_t i = 0; i < count; ++i) {
    rows[i].input = options.files[i];
    rows[i].output = batchOutputPath(options.outDir, rows[i].input, options.format);
  }
  BatchReport report(options.files, options, reporter);
  const BatchSetup batch{library, pluginPath, setting, options, frozenAtStart, report};
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      if (interrupted()) return;
      const std::size_t i = next++;
      if (i >= count) return;
      states[i] = 1;
      try {
        renderBatchFile(batch, i, rows[i]);
        states[i] = 2;
      } catch (const Interrupted&) {
        states[i] = 3;
        return;
      }
    }
  };
  const int jobs = batchJobs(options);
  if (jobs <= 1) {
    work();
  } else {
    std::atomic<int> working{jobs};
    WorkerThreads threads(jobs, [&] {
      work();
      --working;
    });
    working -= jobs - threads.started();
    if (threads.started() < jobs) {
      report.warn("cannot start " + std::to_string(jobs) + " render threads (" + threads.refusal() + "): rendering with " +
                  std::to_string(std::max(1, threads.started())) + (threads.started() > 1 ? " jobs" : " job"));
    }
    if (threads.started() == 0) work();
    // A thread waiting on a pipe sees a signal only when it is sent to it.
    const timespec pause{0, 20 * 1000 * 1000};
    while (working > 0) {
      nanosleep(&pause, nullptr);
      if (interrupted()) threads.signalAll(SIGINT);
    }
    threads.join();
  }
  // The files finished stay; those in progress and the saves are not written.
  if (interrupted()) {
    std::vector<BatchRow> shown;
    std::string kept;
    std::vector<std::string> unwritten;
    std::size_t finished = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (states[i] == 0) continue;
      shown.push_back(rows[i]);
      if (states[i] == 2) ++finished;
      if (states[i] != 2) unwritten.push_back(rows[i].output);
      if (rows[i].ok) kept += (kept.empty() ? "" : ", ") + rows[i].output;
    }
    if (!options.quiet) printBatchTable(shown, stdout);
    std::fflush(stdout);
    if (kept.empty()) throw Interrupted();
    std::string message = "interrupted after " + std::to_string(finished) + " of " + std::to_string(count) +
                          " files; kept " + kept;
    for (std::size_t k = 0; k < unwritten.size(); ++k) {
      message += (k == 0 ? "; " : k + 1 == unwritten.size() ? " and " : ", ") + unwritten[k];
    }
    if (!unwritten.empty()) message += unwritten.size() == 1 ? " was not written" : " were not written";
    throw Interrupted(message);
  }
  saves.commit(stdout, options.quiet);
  if (!options.quiet) printBatchTable(rows, stdout);
  const bool allOk = std::all_of(rows.begin(), rows.end(), [](const BatchRow& r) { return r.ok; });
  return allOk ? kExitOk : kExitBatch;
}

int run(const Options& options) {
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return kExitOk;
  }
  catchSignals();
  const bool demo = !options.demoOutput.empty();
  const bool batch = !options.outDir.empty();
  const bool single = !batch && options.files.size() == 2;
  refuseSharedFiles(filesUsed(options, single));
  std::unique_ptr<AudioSource> source;
  RenderPlan plan;
  std::vector<FreezeRange> freezes = options.freezes;
  if (demo) {
    DemoPhrase phrase = makeDemoPhrase();
    source = std::make_unique<MemorySource>(std::move(phrase.left), std::move(phrase.right), phrase.sampleRate);
    plan.outputPath = options.demoOutput;
    if (freezes.empty()) freezes.push_back(FreezeRange{kDemoFreezeAt, kDemoFreezeUntil, true, "demo"});
  } else if (single) {
    source = std::make_unique<InputFile>(options.files[0]);
    plan.inputName = options.files[0];
    plan.outputPath = options.files[1];
  }
  if (source) {
    plan.format = chooseOutputFormat(options.format, plan.outputPath, source->format(), source->sampleRate());
    plan.events = scheduleFreezes(freezes, source->frames(), source->sampleRate());
  }
  if (!options.plotPath.empty()) requirePlotting(options.plotPath);
  // Standard output may carry the audio or a save: then every message goes to standard error.
  bool toStandardOutput = plan.outputPath == kStandardOutput;
  for (const std::string* save : {&options.stateOut, &options.presetOut, &options.plotPath}) {
    if (*save == kStandardOutput) toStandardOutput = true;
  }
  FILE* messages = toStandardOutput ? stderr : stdout;

  const std::string pluginPath = options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
  const std::unique_ptr<vsthost::PluginLibrary> library = loadPluginLibrary(pluginPath);
  PluginHost plugin(library->entry(), pluginPath);
  plugin.setSampleRate(source ? source->sampleRate() : kDefaultRate);
  plugin.setBlockSize(options.blockSize);
  if (options.info) {
    printInfo(plugin);
    return kExitOk;
  }
  Reporter reporter;
  reporter.strict = options.strict;
  const Origin origin = configure(plugin, options, demo, reporter);
  const bool frozenAtStart = plainValue(plugin, "freeze") >= 0.5f;

  if (options.list) {
    printList(plugin, origin);
    return kExitOk;
  }
  if (options.json) {
    std::printf("%s\n", plugin.descriptorJson().c_str());
    return kExitOk;
  }

  stopIfInterrupted();
  Saves saves = stageSaves(plugin, options, origin);
  if (batch) return runBatch(*library, pluginPath, plugin, options, reporter, frozenAtStart, saves);
  if (!source) {
    stopIfInterrupted();
    saves.commit(messages, options.quiet);
    return kExitOk;
  }
  warnAboutFreeze(reporter, options, freezes, frozenAtStart, plainValue(plugin, "dry") <= 0.0f);
  for (const std::string& w : earlyPresses(plan.events, source->sampleRate(), frozenAtStart)) reporter.warn(w);
  std::unique_ptr<PendingFile> plot;
  std::unique_ptr<ProgressBar> bar;
  if (!options.quiet && isatty(STDERR_FILENO) != 0) bar = std::make_unique<ProgressBar>(source->sampleRate());
  const RenderSummary summary =
      renderOne(plugin, *source, plan, options, frozenAtStart, options.plotPath.empty() ? nullptr : &plot, bar.get());
  bar.reset();
  saves.commit(messages, options.quiet);
  if (plot) plot->commit();
  for (const std::string* warning : {&summary.shortInput, &summary.longFade, &summary.clipped, &summary.silence}) {
    if (!warning->empty()) reporter.warn(*warning);
  }
  if (!options.quiet) std::fprintf(messages, "%s\n", summary.line.c_str());
  return kExitOk;
}

}  // namespace
}  // namespace render

int main(int argc, char** argv) {
  try {
    return render::run(render::parseArguments(argc, argv));
  } catch (const render::Failure& failure) {
    std::fprintf(stderr, "kelvane-render: %s\n", render::printable(failure.message()).c_str());
    return failure.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane-render: %s\n", render::printable(e.what()).c_str());
    return render::kExitFailed;
  }
}
