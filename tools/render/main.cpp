// kelvane-render: a command-line host that runs the Kelvane plug-in over
// audio files exactly as a host does, through the effect record only.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/render/audio_file.h"
#include "tools/render/batch.h"
#include "tools/render/demo.h"
#include "tools/render/failure.h"
#include "tools/render/file_render.h"
#include "tools/render/interrupt.h"
#include "tools/render/options.h"
#include "tools/render/paths.h"
#include "tools/render/plot.h"
#include "tools/render/plugin_host.h"
#include "tools/render/render.h"
#include "tools/render/settings.h"
#include "tools/render/setup.h"
#include "tools/render/views.h"

namespace render {
namespace {

// The rate the plug-in is set to when run() has no single source of its own: a view, a save
// without audio, or a batch.
constexpr double kDefaultRate = 44100.0;
constexpr const char* kPluginFile = "kelvane.so";

// Beside the tool, one folder up as in the build tree
// (build/<preset>/tools/kelvane-render and build/<preset>/kelvane.so), or where
// an install puts it (<prefix>/bin/kelvane-render and <prefix>/lib/vst/kelvane.so).
std::string defaultPluginPath() {
  // readlink does not write a terminating zero, so one byte is held back and exe[n] is set by
  // hand. With n at most 4095, that index stays inside the array.
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) throw Failure(kExitPlugin, "cannot find this tool's folder; give the plug-in with --plugin PATH");
  exe[n] = '\0';
  std::string folder(exe);
  // Keeps the final slash, so that the candidates below can be appended directly:
  // /opt/k/bin/kelvane-render becomes /opt/k/bin/, and the last candidate is then
  // /opt/k/bin/../lib/vst/kelvane.so.
  folder.erase(folder.find_last_of('/') + 1);
  for (const std::string& candidate :
       {folder + kPluginFile, folder + "../" + kPluginFile, folder + "../lib/vst/" + kPluginFile}) {
    // The first candidate that exists wins, so a plug-in beside the tool hides an installed one.
    // F_OK asks only whether the file is there; whether it loads is found out later.
    if (access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  throw Failure(kExitPlugin, std::string("no ") + kPluginFile + " in " + folder + ", its parent folder or " + folder +
                                 "../lib/vst; give the plug-in with --plugin PATH");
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
      // The path is computed as for the batch itself, so two inputs that lead to one name in DIR
      // show up as two written uses of the same path. The last field ties each output to its
      // input.
      uses.push_back(PathUse{"output", batchOutputPath(options.outDir, input, options.format), true, input});
    }
  }
  // Options that were not given are entered too, with an empty path.
  uses.push_back(PathUse{"--demo", options.demoOutput, true, {}});
  uses.push_back(PathUse{"--state-out", options.stateOut, true, {}});
  uses.push_back(PathUse{"--preset-out", options.presetOut, true, {}});
  uses.push_back(PathUse{"--plot", options.plotPath, true, {}});
  uses.push_back(PathUse{"--state-in", options.stateIn, false, {}});
  uses.push_back(PathUse{"--preset-in", options.presetIn, false, {}});
  uses.push_back(PathUse{"--plugin", options.pluginPath, false, {}});
  return uses;
}

// Carries out one parsed command line and returns the exit code; failures leave as exceptions for
// main to report. The order matters: paths are checked before any file is opened, the plug-in is
// configured before it is listed, saved or rendered, and staged files are committed only once the
// render has succeeded.
int run(const Options& options) {
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return kExitOk;
  }
  catchSignals();
  const bool demo = !options.demoOutput.empty();
  const bool batch = !options.outDir.empty();
  // A batch may also have exactly two inputs, so the count alone does not make a single render.
  const bool single = !batch && options.files.size() == 2;
  refuseSharedFiles(filesUsed(options, single));
  std::unique_ptr<AudioSource> source;
  RenderPlan plan;
  std::vector<FreezeRange> freezes = options.freezes;
  if (demo) {
    DemoPhrase phrase = makeDemoPhrase();
    source = std::make_unique<MemorySource>(std::move(phrase.left), std::move(phrase.right), phrase.sampleRate);
    plan.outputPath = options.demoOutput;
    // The built-in freeze is used only when no --freeze was given; one from the user replaces it
    // rather than adding to it.
    if (freezes.empty()) freezes.push_back(FreezeRange{kDemoFreezeAt, kDemoFreezeUntil, true, "demo"});
  } else if (single) {
    source = std::make_unique<InputFile>(options.files[0]);
    plan.inputName = options.files[0];
    plan.outputPath = options.files[1];
  }
  // No source exists for a view, a batch or a run that only saves the setting, and the plan then
  // stays empty.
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
  // The host is built on the library's entry, so the library is declared first: locals are
  // destroyed in reverse order, and the host goes while the library is still there.
  PluginHost plugin(library->entry(), pluginPath);
  plugin.setSampleRate(source ? source->sampleRate() : kDefaultRate);
  plugin.setBlockSize(options.blockSize);
  // Returns before configure, so --program, --set and the state and preset options do not affect
  // what is printed here.
  if (options.info) {
    printInfo(plugin);
    return kExitOk;
  }
  Reporter reporter;
  reporter.strict = options.strict;
  const Origin origin = configure(plugin, options, demo, reporter);
  // A switch read as a number: 0.5 and above counts as on. A plug-in without this id gives 0,
  // hence false.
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
  // Staged before any audio runs and committed after it, so a render that throws leaves the saves
  // uncommitted.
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
  // The bar needs a terminal on standard error; with that redirected to a file or pipe, none is
  // made and renderOne gets a null listener.
  if (!options.quiet && isatty(STDERR_FILENO) != 0) bar = std::make_unique<ProgressBar>(source->sampleRate());
  const RenderSummary summary =
      renderOne(plugin, *source, plan, options, frozenAtStart, options.plotPath.empty() ? nullptr : &plot, bar.get());
  // The bar ends before the commit messages, warnings and summary are written.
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

// Parsing is inside the try as well, so a bad argument is reported like a failed render.
// Interrupted derives from Failure and takes the first handler with its own exit code; other
// standard exceptions, such as a failed allocation, end with kExitFailed.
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
