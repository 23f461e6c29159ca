// The setting a run makes before it renders: program, state, preset, typed
// values, and the saves of it that the run writes.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "tools/render/audio_file.h"
#include "tools/render/options.h"
#include "tools/render/plugin_host.h"
#include "tools/render/settings.h"

namespace render {

// How the setting came about, for --list and for what a save reports.
struct Origin {
  int32_t program = -1;  // the factory program the values started from
  bool closest = false;  // the values came from a state file: the program is only the nearest one
  std::string stateFile;
};

// Program, state, preset, the demo's release, --set and --wet-only, in that
// order. Throws Failure.
Origin configure(PluginHost& plugin, const Options& options, bool demo, const Reporter& reporter);

// The saves a run makes, staged before the render and committed after it.
struct Saves {
  std::unique_ptr<PendingFile> state;
  std::unique_ptr<PendingFile> preset;
  std::string report;

  // Puts the files in place and says what they hold.
  void commit(FILE* messages, bool quiet);
};

// Throws Failure (kExitOutput, kExitSetting).
Saves stageSaves(PluginHost& plugin, const Options& options, const Origin& origin);

}  // namespace render
