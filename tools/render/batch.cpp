/*
 * Renders a list of audio files into one folder on several threads, then prints a table and
 * returns an exit code. The calling thread takes the plug-in's state once from an instance already
 * set up; the workers draw file indices from a shared counter and render each file in an instance
 * of its own. A worker writes only to the row and state of the index it drew, so these need no
 * lock, while messages pass through one report guarded by a mutex. A failure stays in its file's
 * row; an interrupt stops the workers and leaves the saves uncommitted.
 */
#include "tools/render/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "tools/render/audio_file.h"
#include "tools/render/failure.h"
#include "tools/render/file_render.h"
#include "tools/render/interrupt.h"
#include "tools/render/paths.h"
#include "tools/render/workers.h"

namespace render {
namespace {

// One line of the final table. The detail holds length and peak after a good render and the error
// text after a failed one, so it is read together with ok.
struct BatchRow {
  std::string input;
  std::string output;
  bool ok = false;
  std::string detail;
};

// Works in two passes: the first finds the widest path per column, starting from the lengths of
// the headings (5 and 6), the second prints. A failed row shows "-" instead of a path that this
// run did not deliver.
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

// Makes only the last part of the path: when a parent is missing, mkdir fails and the batch ends
// before anything is rendered.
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
  // Clears a leftover status line so that later output starts on a clean one. It takes no lock, so
  // no thread may still be using the report.
  ~BatchReport() { wipeStatus(); }
  BatchReport(const BatchReport&) = delete;
  BatchReport& operator=(const BatchReport&) = delete;

  bool showsStatus() const { return status_; }

  void started(std::size_t input) {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.push_back(Running{input, 0.0});
  }

  // Stores the fraction even when nothing is drawn, so the next redraw shows current numbers. In a
  // batch 0.5 s old nothing appears; after a draw at 1.00 s a call at 1.05 s is skipped and one at
  // 1.20 s draws again.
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

  // The number is the file's place in the input list, not the order of finishing, so [3/8] may
  // come out before [1/8].
  void finished(std::size_t input, const std::string& summary) {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped(input);
    if (quiet_) return;
    std::printf("[%zu/%zu] %s -> %s\n", input + 1, count_, inputs_[input].c_str(), summary.c_str());
    std::fflush(stdout);
  }

  // Printed even with quiet set, which silences only the lines of success.
  void failed(std::size_t input, const std::string& why) {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped(input);
    std::fprintf(stderr, "kelvane-render: [%zu/%zu] %s failed: %s\n", input + 1, count_, inputs_[input].c_str(), why.c_str());
  }

  void interrupted(std::size_t input) {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped(input);
  }

  // Holds the mutex while the reporter writes, so warnings of two threads cannot mix. The status
  // line returns with the next redraw.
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

  // The steady clock keeps the delays right when the system time is changed during a run.
  static double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  // Caller must hold mutex_; it is not recursive, so the private helpers do not lock it again.
  // Failed and interrupted files count as done too.
  void stopped(std::size_t input) {
    running_.erase(std::remove_if(running_.begin(), running_.end(), [&](const Running& r) { return r.input == input; }),
                   running_.end());
    ++done_;
    wipeStatus();
  }

  // Returns to the first column and erases to the end of that row only, which is why drawStatus
  // keeps the text to a single row. With shown_ false no escape codes are sent, so redirected
  // output gets none.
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
      // Comparing addresses finds the first entry, which follows a space while later ones follow a
      // comma: "rendering X 42%, Y 7% (3 of 8 done)".
      line += (&r == &running_.front() ? " " : ", ") + baseOf(inputs_[r.input]) + percent;
    }
    line += " (" + std::to_string(done_) + " of " + std::to_string(count_) + " done)";
    line = printable(line);
    // Cut to one terminal line, not inside a UTF-8 sequence.
    if (line.size() > kStatusWidth) {
      // With a two-byte character at bytes 78 and 79, byte 79 is a continuation byte, so the cut
      // moves back to 78 and drops the whole character.
      std::size_t cut = kStatusWidth;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0u) == 0x80u) --cut;
      line.resize(cut);
    }
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  // Held by reference, like the reporter: both must outlive the report.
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
    // Lets through one call in 64, so a render thread seldom reads the clock or waits for the
    // report's mutex.
    if (!report_.showsStatus() || ++blocks_ % kBlocksBetweenLooks != 0) return;
    // A total of zero counts as complete, which avoids a division by zero.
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
  // The threads share these members through references and only read them, except for the report,
  // which does its own locking.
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
  // Puts the file on the status line; finished, failed or interrupted below takes it off again.
  batch.report.started(i);
  try {
    // Opened first because the output format and the freeze frames depend on this file's own
    // format, rate and length.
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
    // An empty setting means there is no state to restore, and the new instance keeps the one it
    // starts with.
    if (!batch.setting.empty() && !plugin.restoreChunk(batch.setting)) {
      throw Failure(kExitSetting, "the plug-in refuses its own state");
    }
    FileProgress progress(batch.report, i);
    const RenderSummary summary = renderOne(plugin, source, plan, options, batch.frozenAtStart, nullptr, &progress);
    // Set only once renderOne has returned, and so after the output was committed; the interrupt
    // message relies on this to list the files kept.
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
    // Passed on, unlike the failures below, so that the worker stops drawing files.
    row.detail = "interrupted";
    batch.report.interrupted(i);
    throw;
  } catch (const Failure& failure) {
    // Failure is itself a std::exception, so it must be caught first; its message() also keeps
    // text after a NUL, where what() would end.
    row.detail = printable(failure.message());
    batch.report.failed(i, row.detail);
  } catch (const std::exception& e) {
    row.detail = printable(e.what());
    batch.report.failed(i, row.detail);
  }
}

// How many files render at once: --jobs, else one per processor; never more than there are files.
int batchJobs(const Options& options) {
  // With no --jobs, 8 processors and 3 files this gives min(8, 3) = 3. The lower bound of 1 covers
  // an empty list, for which the single worker returns at once.
  const int wanted = options.jobs > 0 ? options.jobs : availableProcessors();
  return static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(wanted), options.files.size())));
}

}  // namespace

int runBatch(const vsthost::PluginLibrary& library, const std::string& pluginPath, PluginHost& setup,
             const Options& options, const Reporter& reporter, bool frozenAtStart, Saves& saves) {
  makeFolder(options.outDir);
  // Taken once here, so the workers share plain bytes and never touch the setup instance.
  const std::vector<uint8_t> setting = setup.chunk();
  warnAboutFreeze(reporter, options, options.freezes, frozenAtStart, plainValue(setup, "dry") <= 0.0f);
  const std::size_t count = options.files.size();
  // Sized before the threads start: the rows never move, and each worker can fill its own without
  // a lock.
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
      // Checked before an index is drawn, so files not yet begun stay in state 0 and are left out
      // of the interrupted table.
      if (interrupted()) return;
      // The atomic increment gives an index to one thread only. With 3 files and 2 threads they
      // draw 0, 1 and 2, then 3 and 4, which end them.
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
    // Counts from the number wanted, because a thread may finish before it is known how many
    // started. If 3 of 4 start, the subtraction below takes off the missing one and the count
    // still reaches 0.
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
    // With no thread at all the calling thread does the work; working is already 0 then, so the
    // wait below is skipped.
    if (threads.started() == 0) work();
    // A thread waiting on a pipe sees a signal only when it is sent to it.
    const timespec pause{0, 20 * 1000 * 1000};
    while (working > 0) {
      nanosleep(&pause, nullptr);
      // Sent again on every round, since a signal that lands just before a thread blocks would not
      // wake it.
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
      // Finished includes failed files, but only good ones are listed as kept. With two good, one
      // failed, one stopped and one waiting the message says "after 3 of 5 files", names two kept
      // and one not written.
      if (states[i] == 2) ++finished;
      if (states[i] != 2) unwritten.push_back(rows[i].output);
      if (rows[i].ok) kept += (kept.empty() ? "" : ", ") + rows[i].output;
    }
    if (!options.quiet) printBatchTable(shown, stdout);
    std::fflush(stdout);
    if (kept.empty()) throw Interrupted();
    std::string message = "interrupted after " + std::to_string(finished) + " of " + std::to_string(count) +
                          " files; kept " + kept;
    // Three names come out as "; x, y and z were not written".
    for (std::size_t k = 0; k < unwritten.size(); ++k) {
      message += (k == 0 ? "; " : k + 1 == unwritten.size() ? " and " : ", ") + unwritten[k];
    }
    if (!unwritten.empty()) message += unwritten.size() == 1 ? " was not written" : " were not written";
    throw Interrupted(message);
  }
  // Reached only without an interrupt, but also when some inputs failed.
  saves.commit(stdout, options.quiet);
  if (!options.quiet) printBatchTable(rows, stdout);
  const bool allOk = std::all_of(rows.begin(), rows.end(), [](const BatchRow& r) { return r.ok; });
  return allOk ? kExitOk : kExitBatch;
}

}  // namespace render
