// lv2_load_probe BUNDLE_DIR: loads the Kelvane bundle in a folder the way an
// LV2 host does (lilv reads its manifest, then opens the binary it names),
// runs a few blocks of a tone through it at the defaults and prints what it
// loaded. It checks a package extracted on this machine, built for this
// target (under the emulator for a cross target). Exit 1 when anything fails.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/presets/presets.h>

namespace {

constexpr const char* kPluginUri = "urn:quorvex:kelvane";
constexpr double kRate = 48000.0;
constexpr uint32_t kFrames = 256;
constexpr int kBlocks = 8;
constexpr float kToneHz = 440.0f;
constexpr float kToneLevel = 0.25f;
constexpr float kTwoPi = 6.28318530717958647692f;

int fail(const std::string& message) {
  std::fprintf(stderr, "lv2_load_probe: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: lv2_load_probe BUNDLE_DIR");
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';

  LilvWorld* world = lilv_world_new();
  // The bundle by name, not through the LV2 path: this sees no installed copy,
  // and under user-mode emulation lilv cannot list folders.
  LilvNode* bundle = lilv_new_file_uri(world, nullptr, folder.c_str());
  lilv_world_load_bundle(world, bundle);
  lilv_node_free(bundle);
  LilvNode* uri = lilv_new_uri(world, kPluginUri);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  lilv_node_free(uri);
  if (plugin == nullptr) return fail(std::string("no ") + kPluginUri + " in " + folder);

  char* library = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
  const std::string libraryPath = library != nullptr ? library : "?";
  lilv_free(library);
  LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
  LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
  const unsigned presetCount = presets != nullptr ? lilv_nodes_size(presets) : 0;
  lilv_nodes_free(presets);
  lilv_node_free(presetClass);

  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  std::vector<float> controls(ports, 0.0f);
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, controls.data());
  LilvInstance* instance = lilv_plugin_instantiate(plugin, kRate, nullptr);
  if (instance == nullptr) return fail("cannot instantiate the plug-in from " + libraryPath);

  LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
  LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
  std::vector<std::vector<float>> audio;
  std::vector<float*> outputs;
  for (uint32_t p = 0; p < ports; ++p) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    if (!lilv_port_is_a(plugin, port, audioClass)) {
      lilv_instance_connect_port(instance, p, &controls[p]);
      continue;
    }
    audio.emplace_back(kFrames, 0.0f);
    if (lilv_port_is_a(plugin, port, inputClass)) {
      for (uint32_t i = 0; i < kFrames; ++i) {
        audio.back()[i] = kToneLevel * std::sin(kTwoPi * kToneHz * static_cast<float>(i) / static_cast<float>(kRate));
      }
    } else {
      outputs.push_back(audio.back().data());
    }
    lilv_instance_connect_port(instance, p, audio.back().data());
  }
  lilv_node_free(inputClass);
  lilv_node_free(audioClass);

  lilv_instance_activate(instance);
  float peak = 0.0f;
  bool finite = true;
  for (int b = 0; b < kBlocks; ++b) {
    lilv_instance_run(instance, kFrames);
    for (const float* out : outputs) {
      for (uint32_t i = 0; i < kFrames; ++i) {
        finite = finite && std::isfinite(out[i]);
        peak = std::fmax(peak, std::fabs(out[i]));
      }
    }
  }
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
  lilv_world_free(world);

  if (outputs.size() != 2) return fail("expected two audio outputs, found " + std::to_string(outputs.size()));
  if (!finite) return fail("the output is not finite");
  if (peak <= 0.0f) return fail("the output is silent");
  std::printf("loaded %s: %u ports, %u presets, output peak %.3f\n", libraryPath.c_str(), ports, presetCount,
              static_cast<double>(peak));
  return 0;
}
