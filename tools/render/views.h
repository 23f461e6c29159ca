// What --list and --info print.
#pragma once

#include "tools/render/plugin_host.h"
#include "tools/render/setup.h"

namespace render {

// Parameters with their current values, and the programs.
void printList(PluginHost& plugin, const Origin& origin);
// The effect record as a host sees it after VSTPluginMain.
void printInfo(PluginHost& plugin);

}  // namespace render
