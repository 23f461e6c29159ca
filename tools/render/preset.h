// Readable presets: a JSON file with the plug-in's name, the factory program
// the setting started from and every parameter by id, in its own unit or by
// choice name. Refusals name the file's line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/plugin_host.h"
#include "tools/render/settings.h"

namespace render {

// The preset of the current setting.
std::string presetText(PluginHost& plugin, int32_t program);

struct PresetValue {
  std::string id;
  std::string value;
  int line = 0;
};

struct Preset {
  std::string path;
  std::string plugin;
  std::string program;
  int programLine = 0;
  int pluginLine = 0;
  std::vector<PresetValue> values;
};

// Throws Failure: kExitInput when the file cannot be read or is not JSON,
// kExitSetting for keys and values it cannot mean; messages give the line.
Preset readPreset(const std::string& path);
// The same for a preset's text; path names it in messages.
Preset parsePreset(const std::string& text, const std::string& path);
// Selects the preset's program, then sets its values. Throws Failure (kExitSetting).
void applyPreset(PluginHost& plugin, const Preset& preset, const Reporter& reporter);

}  // namespace render
