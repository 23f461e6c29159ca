// kelvane-render: a command-line host that runs the Kelvane plug-in over
// audio files exactly as a host does, through the effect record only.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/render/audio_file.h"
#include "tools/render/demo.h"
#include "tools/render/failure.h"
#include "tools/render/options.h"
#include "tools/render/plugin_host.h"
#include "tools/render/render.h"

namespace render {
namespace {

constexpr double kDefaultRate = 44100.0;
// A one-pole envelope falls by 80 dB in ln(10^4) time constants.
constexpr double kTimeConstantsTo80dB = 9.210340372;
constexpr double kMaxDefaultTail = 30.0;
constexpr const char* kPluginFile = "kelvane.so";

// Beside the tool, or one folder up as in the build tree
// (build/<preset>/tools/kelvane-render and build/<preset>/kelvane.so).
std::string defaultPluginPath() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) throw Failure(kExitPlugin, "cannot find this tool's folder; give the plug-in with --plugin PATH");
  exe[n] = '\0';
  std::string folder(exe);
  folder.erase(folder.find_last_of('/') + 1);
  for (const std::string& candidate : {folder + kPluginFile, folder + "../" + kPluginFile}) {
    if (access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  throw Failure(kExitPlugin, std::string("no ") + kPluginFile + " in " + folder + " or its parent folder; give the plug-in with --plugin PATH");
}

void selectProgram(PluginHost& plugin, const std::string& wanted) {
  std::string known;
  for (int32_t i = 0; i < plugin.numPrograms(); ++i) {
    const std::string name = plugin.programName(i);
    if (name == wanted) {
      plugin.setProgram(i);
      return;
    }
    known += (i == 0 ? "" : ", ") + std::to_string(i) + " " + name;
  }
  const bool digits = !wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits && wanted.size() < 6 && std::stoi(wanted) < plugin.numPrograms()) {
    plugin.setProgram(std::stoi(wanted));
    return;
  }
  throw Failure(kExitSetting, "unknown program '" + wanted + "' (programs: " + known + ")");
}

std::string valueHint(const ParamInfo& p) {
  if (!p.choices.empty()) {
    std::string hint = "one of ";
    for (std::size_t i = 0; i < p.choices.size(); ++i) hint += (i == 0 ? "" : ", ") + p.choices[i];
    return hint;
  }
  if (p.kind == "bool") return "On, Off or a number";
  char range[96];
  std::snprintf(range, sizeof range, "a number from %g to %g%s%s", p.min, p.max, p.unit.empty() ? "" : " ",
                p.unit.c_str());
  return range;
}

void applySetting(PluginHost& plugin, const Setting& setting) {
  const Description& description = plugin.description();
  const int32_t index = description.findParam(setting.id);
  if (index < 0) {
    std::string ids;
    for (const ParamInfo& p : description.params) ids += (ids.empty() ? "" : ", ") + p.id;
    throw Failure(kExitSetting, "unknown parameter '" + setting.id + "' (ids: " + ids + ")");
  }
  if (!plugin.typeValue(index, setting.value)) {
    const ParamInfo* info = nullptr;
    for (const ParamInfo& p : description.params) {
      if (p.index == index) info = &p;
    }
    throw Failure(kExitSetting, "the plug-in rejects " + setting.id + "=" + setting.value +
                                    (info != nullptr ? " (expected " + valueHint(*info) + ")" : ""));
  }
}

void printList(PluginHost& plugin) {
  const Description& description = plugin.description();
  const auto id = static_cast<uint32_t>(plugin.uniqueId());
  std::printf("%s by %s, version %d, id '%c%c%c%c'\n\n", plugin.effectName().c_str(), plugin.vendor().c_str(),
              plugin.vendorVersion(), static_cast<char>(id >> 24), static_cast<char>(id >> 16),
              static_cast<char>(id >> 8), static_cast<char>(id));

  struct Row {
    std::string cells[7];
  };
  std::vector<Row> rows;
  rows.push_back(Row{{"#", "id", "name", "kind", "range", "unit", "value"}});
  for (const ParamInfo& p : description.params) {
    std::string range;
    if (!p.choices.empty()) {
      for (std::size_t i = 0; i < p.choices.size(); ++i) range += (i == 0 ? "" : " | ") + p.choices[i];
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "%g to %g", p.min, p.max);
      range = text;
    }
    rows.push_back(Row{{std::to_string(p.index), p.id, plugin.paramName(p.index), p.kind, range,
                        plugin.paramLabel(p.index), plugin.paramDisplay(p.index)}});
  }
  std::size_t widths[7] = {};
  for (const Row& r : rows) {
    for (int c = 0; c < 7; ++c) widths[c] = std::max(widths[c], r.cells[c].size());
  }
  for (const Row& r : rows) {
    std::string line;
    for (int c = 0; c < 7; ++c) {
      std::string cell = r.cells[c];
      if (c == 0) cell.insert(0, widths[0] - cell.size(), ' ');
      else if (c < 6) cell.resize(widths[c], ' ');
      line += cell + (c < 6 ? "  " : "");
    }
    std::printf("%s\n", line.c_str());
  }

  std::printf("\nprograms\n");
  const int32_t current = plugin.currentProgram();
  for (int32_t i = 0; i < plugin.numPrograms(); ++i) {
    std::printf("%*d  %s%s\n", static_cast<int>(widths[0]), i, plugin.programName(i).c_str(),
                i == current ? "  (current)" : "");
  }
}

double defaultTailSeconds(PluginHost& plugin, double rate) {
  double tail = std::max(0, plugin.tailSize()) / rate;
  const int32_t release = plugin.description().findParam("release");
  const std::vector<float> values = plugin.plainValues();
  if (release >= 0 && static_cast<std::size_t>(release) < values.size()) {
    tail += kTimeConstantsTo80dB * values[static_cast<std::size_t>(release)] * 0.001;
  }
  return std::min(tail, kMaxDefaultTail);
}

std::string decibels(float peak) {
  if (peak <= 0.0f) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
  return text;
}

int run(const Options& options) {
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return kExitOk;
  }
  catchInterrupts();
  const bool demo = !options.demoOutput.empty();
  std::unique_ptr<AudioSource> source;
  std::string outputPath;
  std::vector<FreezeRange> freezes = options.freezes;
  if (demo) {
    DemoPhrase phrase = makeDemoPhrase();
    source = std::make_unique<MemorySource>(std::move(phrase.left), std::move(phrase.right), phrase.sampleRate);
    outputPath = options.demoOutput;
    if (freezes.empty()) freezes.push_back(FreezeRange{kDemoFreezeAt, kDemoFreezeUntil, true, "demo"});
  } else if (options.files.size() == 2) {
    source = std::make_unique<InputFile>(options.files[0]);
    outputPath = options.files[1];
    refuseToOverwrite(options.files[0], outputPath);
    if (!options.stateOut.empty()) refuseToOverwrite(options.files[0], options.stateOut);
  }

  int format = 0;
  std::vector<FreezeEvent> events;
  if (source) {
    format = chooseOutputFormat(options.format, outputPath, source->format(), source->sampleRate());
    events = scheduleFreezes(freezes, source->frames(), source->sampleRate());
  }

  PluginHost plugin(options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath);
  const double rate = source ? source->sampleRate() : kDefaultRate;
  plugin.setSampleRate(rate);
  plugin.setBlockSize(options.blockSize);
  const std::string program = options.program.empty() && demo ? kDemoProgram : options.program;
  if (!program.empty()) selectProgram(plugin, program);
  if (!options.stateIn.empty() && !plugin.restoreChunk(readStateFile(options.stateIn))) {
    throw Failure(kExitSetting, "the plug-in refuses the state in " + options.stateIn);
  }
  if (demo) applySetting(plugin, Setting{"release", kDemoRelease});
  for (const Setting& s : options.settings) applySetting(plugin, s);

  if (options.list) {
    printList(plugin);
    return kExitOk;
  }
  if (options.json) {
    std::printf("%s\n", plugin.descriptorJson().c_str());
    return kExitOk;
  }

  std::unique_ptr<PendingFile> state;
  if (!options.stateOut.empty()) {
    const std::vector<uint8_t> bytes = plugin.chunk();
    if (bytes.empty()) throw Failure(kExitSetting, "the plug-in gives no state to save");
    state = stageStateFile(options.stateOut, bytes);
  }
  if (!source) {
    if (state) state->commit();
    return kExitOk;
  }

  RenderJob job;
  job.blockSize = options.blockSize;
  job.events = std::move(events);
  if (!job.events.empty()) {
    job.freezeIndex = plugin.description().findParam("freeze");
    if (job.freezeIndex < 0) throw Failure(kExitSetting, "the plug-in has no 'freeze' parameter");
  }
  const double tail = options.tailSeconds >= 0.0 ? options.tailSeconds : defaultTailSeconds(plugin, rate);
  job.tailFrames = std::llround(tail * rate);
  job.showProgress = !options.quiet && isatty(STDERR_FILENO) != 0;

  plugin.resume();
  OutputFile output(outputPath, rate, format);
  const RenderResult result = renderBlocks(plugin, *source, output, job);
  plugin.suspend();
  output.commit();
  if (state) state->commit();

  if (!options.quiet) {
    const double seconds = static_cast<double>(result.frames) / rate;
    std::printf("%s: %.2f s, %d Hz, %s, peak %s, %.1fx real time\n", outputPath.c_str(), seconds,
                static_cast<int>(rate), formatName(format).c_str(), decibels(result.peak).c_str(),
                result.wallSeconds > 0.0 ? seconds / result.wallSeconds : 0.0);
  }
  return kExitOk;
}

}  // namespace
}  // namespace render

int main(int argc, char** argv) {
  try {
    return render::run(render::parseArguments(argc, argv));
  } catch (const render::Failure& failure) {
    std::fprintf(stderr, "kelvane-render: %s\n", failure.what());
    return failure.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvane-render: %s\n", e.what());
    return render::kExitFailed;
  }
}
