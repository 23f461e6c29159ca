// A batch: every input rendered into a folder under its own name, several
// at once, one line for each as it finishes and a table at the end.
#pragma once

#include <string>

#include "tools/host/effect_host.h"
#include "tools/render/options.h"
#include "tools/render/plugin_host.h"
#include "tools/render/settings.h"
#include "tools/render/setup.h"

namespace render {

// Each file gets a fresh instance with the setting of setup, as if it were
// the only one; the saves are committed once all files are done. Returns
// kExitOk, or kExitBatch when some inputs failed. Throws Failure, Interrupted
// (naming the files kept).
int runBatch(const vsthost::PluginLibrary& library, const std::string& pluginPath, PluginHost& setup,
             const Options& options, const Reporter& reporter, bool frozenAtStart, Saves& saves);

}  // namespace render
