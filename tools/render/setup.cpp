/*
 * Brings the plug-in to the setting a run asks for, then prepares the files that save it.
 * configure() applies its sources in a fixed order, so that a later one can override an earlier
 * one, and returns where the values started. stageSaves() takes that Origin and belongs after
 * configure(), since it reads the values the plug-in holds by then. Saves::commit() finishes the
 * staged files and prints the report.
 */
#include "tools/render/setup.h"

#include "tools/render/demo.h"
#include "tools/render/failure.h"
#include "tools/render/preset.h"

namespace render {

Origin configure(PluginHost& plugin, const Options& options, bool demo, const Reporter& reporter) {
  Origin origin;
  // A typed program beats the demo's; with neither, the plug-in keeps the program it has.
  const std::string program = options.program.empty() && demo ? kDemoProgram : options.program;
  if (!program.empty()) plugin.setProgram(findProgram(plugin, program));
  if (!options.stateIn.empty()) {
    if (!plugin.restoreChunk(readSettingFile(options.stateIn, "state file"))) {
      throw Failure(kExitSetting, "the plug-in refuses the state in " + options.stateIn);
    }
    origin.stateFile = options.stateIn;
  }
  if (!options.presetIn.empty()) {
    const Preset preset = readPreset(options.presetIn);
    applyPreset(plugin, preset, reporter);
    // A preset that names its program replaces the state as the starting point, so the origin
    // below is currentProgram() and not the closest program.
    if (!preset.program.empty()) origin.stateFile.clear();
  }
  const Description& description = plugin.description();
  if (demo) applyValue(plugin, findParam(description, "release", false), kDemoRelease, "release", reporter);
  // Comes after the demo's release, so a typed release wins. Ids may be shortened here, unlike the
  // fixed names above and below.
  for (const Setting& s : options.settings) {
    applyValue(plugin, findParam(description, s.id, true), s.value, s.id + "=" + s.value, reporter);
  }
  // Comes last, so that it also overrides a dry or duck given with --set.
  if (options.wetOnly) {
    for (const char* id : {"dry", "duck"}) applyValue(plugin, findParam(description, id, false), "0", std::string(id) + "=0", reporter);
  }
  if (origin.stateFile.empty()) {
    origin.program = plugin.currentProgram();
  } else {
    // A state holds values, not the program they came from.
    origin.program = closestProgram(plugin);
    origin.closest = true;
  }
  return origin;
}

void Saves::commit(FILE* messages, bool quiet) {
  if (state) state->commit();
  if (preset) preset->commit();
  if (!quiet && !report.empty()) std::fputs(report.c_str(), messages);
}

Saves stageSaves(PluginHost& plugin, const Options& options, const Origin& origin) {
  Saves saves;
  // Both pointers stay null and the report empty, so a later commit() does nothing.
  if (options.stateOut.empty() && options.presetOut.empty()) return saves;
  std::string from;
  if (origin.program >= 0) {
    const std::string name = plugin.programName(origin.program);
    const std::string changes = describeChanges(plugin, origin.program);
    from = std::string(origin.closest ? "closest program \"" : "program \"") + name + "\"" +
           (changes.empty() ? ", unchanged" : ", changed: " + changes);
  }
  const std::string values = describeValues(plugin);
  if (!options.stateOut.empty()) {
    const std::vector<uint8_t> bytes = plugin.chunk();
    if (bytes.empty()) throw Failure(kExitSetting, "the plug-in gives no state to save");
    saves.state = stageFile(options.stateOut, bytes.data(), bytes.size(), "state file", Content::kBinary);
    saves.report += "saved " + options.stateOut + " (plug-in state, " + std::to_string(bytes.size()) + " bytes): " + from + "\n";
  }
  if (!options.presetOut.empty()) {
    const std::string text = presetText(plugin, origin.program);
    saves.preset = stageFile(options.presetOut, text.data(), text.size(), "preset", Content::kText);
    saves.report += "saved " + options.presetOut + " (preset): " + from + "\n";
  }
  saves.report += "  " + values + "\n";
  return saves;
}

}  // namespace render
