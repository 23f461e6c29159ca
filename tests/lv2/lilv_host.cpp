/*
 * Discovers the plug-in with lilv and drives it through its ports. World loads the bundles and
 * looks up the plug-in and its presets; Instance then instantiates it, connects one float per
 * control port and passes audio through its own buffers. Values set by symbol and values from a
 * preset end up in the same controls_ array, which the plug-in reads through the connected
 * pointers. An Instance keeps a reference to its World, so the World must outlive it. Check ok()
 * first, then call activate before run.
 */
#include "tests/lv2/lilv_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/presets/presets.h>

namespace lv2_test {

// The handle is this object's own address, so a copied UridMap would still call back into the
// original.
UridMap::UridMap() : map_{this, &UridMap::callback} {}

LV2_URID UridMap::map(const char* uri) {
  const auto found = ids_.find(uri);
  if (found != ids_.end()) return found->second;
  // Ids count up from 1, because LV2 reserves 0 for a failed mapping. Entries are never removed,
  // so the size gives a fresh id: the third new URI gets 3.
  const auto id = static_cast<LV2_URID>(ids_.size() + 1);
  ids_.emplace(uri, id);
  return id;
}

LV2_URID UridMap::callback(LV2_URID_Map_Handle handle, const char* uri) {
  return static_cast<UridMap*>(handle)->map(uri);
}

World::World() : world_(lilv_world_new()) {
  // Only the build tree's bundles, found as a host finds installed ones.
  LilvNode* path = lilv_new_string(world_, KELVANE_LV2_PATH);
  // Must come before lilv_world_load_all, which searches this path.
  lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path);
  lilv_node_free(path);
  lilv_world_load_all(world_);
  LilvNode* uri = lilv_new_uri(world_, kPluginUri);
  plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
  const char* emulated = std::getenv("KELVANE_EMULATED");
  // Without KELVANE_EMULATED set to exactly 1, a plug-in that was not discovered stays null and
  // the tests see it.
  if (plugin_ == nullptr && emulated != nullptr && std::strcmp(emulated, "1") == 0) {
    // Under user-mode emulation a 32-bit readdir() cannot return the host's
    // 64-bit directory offsets, so lilv sees no folder on the path; the
    // bundle is then loaded by name, still through its manifest.
    LilvNode* bundle = lilv_new_file_uri(world_, nullptr, KELVANE_LV2_PATH "/kelvane.lv2/");
    lilv_world_load_bundle(world_, bundle);
    lilv_node_free(bundle);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
  }
  lilv_node_free(uri);
}

// The nodes go before the world they were created in; plugin_ belongs to the world and is not
// freed separately.
World::~World() {
  if (presetNodes_ != nullptr) lilv_nodes_free(presetNodes_);
  for (LilvNode* n : nodes_) lilv_node_free(n);
  lilv_world_free(world_);
}

// Each call makes a new node, even for a URI seen before, and keeps it until the World is
// destroyed. Callers must not free it.
LilvNode* World::node(const char* uri) {
  nodes_.push_back(lilv_new_uri(world_, uri));
  return nodes_.back();
}

std::map<std::string, const LilvNode*> World::presets() {
  std::map<std::string, const LilvNode*> byLabel;
  if (plugin_ == nullptr) return byLabel;
  // Fetched once and kept, because the pointers in the returned map lead into this collection.
  if (presetNodes_ == nullptr) presetNodes_ = lilv_plugin_get_related(plugin_, node(LV2_PRESETS__Preset));
  LilvNode* label = node("http://www.w3.org/2000/01/rdf-schema#label");
  LILV_FOREACH(nodes, it, presetNodes_) {
    const LilvNode* preset = lilv_nodes_get(presetNodes_, it);
    // Reads the preset's own data, where its label may be; a preset without a label is left out,
    // and of two with the same label the later one wins.
    lilv_world_load_resource(world_, preset);
    LilvNode* name = lilv_world_get(world_, preset, label, nullptr);
    if (name != nullptr) {
      byLabel[lilv_node_as_string(name)] = preset;
      lilv_node_free(name);
    }
  }
  return byLabel;
}

// If the plug-in is missing or refuses to instantiate, the constructor returns early with
// instance_ null, and ok() tells the caller.
Instance::Instance(World& world, double rate, int32_t maxBlock) : world_(world), maxBlock_(maxBlock) {
  const LilvPlugin* plugin = world.plugin();
  if (plugin == nullptr) return;
  options_.push_back(LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__maxBlockLength),
                                        sizeof(int32_t), urids_.map(LV2_ATOM__Int), &maxBlock_});
  // A zeroed entry ends the option list. The address of the array is taken only after this, since
  // push_back may move it.
  options_.push_back(LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
  mapFeature_ = LV2_Feature{LV2_URID__map, urids_.feature()};
  optionsFeature_ = LV2_Feature{LV2_OPTIONS__options, options_.data()};
  features_[0] = &mapFeature_;
  features_[1] = &optionsFeature_;
  features_[2] = nullptr;

  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  // Sized once, before any port is connected: resizing it later could leave the plug-in with
  // pointers to freed memory.
  controls_.assign(ports, 0.0f);
  std::vector<float> defaults(ports, 0.0f);
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
  for (auto& b : buffers_) b.assign(static_cast<std::size_t>(maxBlock), 0.0f);

  instance_ = lilv_plugin_instantiate(plugin, rate, features_);
  if (instance_ == nullptr) return;
  LilvNode* control = world.node(LILV_URI_CONTROL_PORT);
  for (uint32_t p = 0; p < ports; ++p) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    if (!lilv_port_is_a(plugin, port, control)) continue;
    controlIndex_[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] = p;
    controls_[p] = defaults[p];
    lilv_instance_connect_port(instance_, p, &controls_[p]);
  }
}

Instance::~Instance() {
  if (instance_ == nullptr) return;
  if (active_) lilv_instance_deactivate(instance_);
  lilv_instance_free(instance_);
}

// Writes into the float the port is connected to, without clamping it to the port's range; an
// unknown symbol throws.
void Instance::set(const std::string& symbol, float value) {
  const auto found = controlIndex_.find(symbol);
  if (found == controlIndex_.end()) throw std::invalid_argument("no control port " + symbol);
  controls_[found->second] = value;
}

float Instance::get(const std::string& symbol) const { return controls_[controlIndex_.at(symbol)]; }

// Called by lilv for each port value of a preset. The type ids compare correctly because
// loadPreset hands lilv the same urids_ map; an integer 3 is stored as 3.0f.
void Instance::setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
  auto* self = static_cast<Instance*>(user);
  float v = 0.0f;
  if (type == self->urids_.map(LV2_ATOM__Float) && size == sizeof(float)) {
    std::memcpy(&v, value, sizeof v);
  } else if (type == self->urids_.map(LV2_ATOM__Double) && size == sizeof(double)) {
    double d = 0.0;
    std::memcpy(&d, value, sizeof d);
    v = static_cast<float>(d);
  } else if (type == self->urids_.map(LV2_ATOM__Int) && size == sizeof(int32_t)) {
    int32_t i = 0;
    std::memcpy(&i, value, sizeof i);
    v = static_cast<float>(i);
  } else {
    throw std::invalid_argument(std::string("unexpected value type for ") + symbol);
  }
  self->set(symbol, v);
}

bool Instance::loadPreset(const LilvNode* preset) {
  LilvState* state = lilv_state_new_from_world(world_.world(), urids_.feature(), preset);
  if (state == nullptr) return false;
  lilv_state_restore(state, instance_, &Instance::setPortValue, this, 0, features_);
  lilv_state_free(state);
  return true;
}

void Instance::activate() {
  lilv_instance_activate(instance_);
  active_ = true;
}

void Instance::deactivate() {
  lilv_instance_deactivate(instance_);
  active_ = false;
}

void Instance::run(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames, bool inPlace) {
  // All four buffers have the announced length, so checking the first covers them all.
  if (frames > buffers_[0].size()) throw std::invalid_argument("block longer than announced");
  std::copy(inL, inL + frames, buffers_[0].begin());
  std::copy(inR, inR + frames, buffers_[1].begin());
  float* out[2] = {inPlace ? buffers_[0].data() : buffers_[2].data(), inPlace ? buffers_[1].data() : buffers_[3].data()};
  // The audio ports are connected anew for every block, because inPlace may change between calls:
  // when it is set, ports 0 and 2 share one buffer, as do 1 and 3. The caller's input is only
  // copied from, so it survives in-place processing.
  lilv_instance_connect_port(instance_, 0, buffers_[0].data());
  lilv_instance_connect_port(instance_, 1, buffers_[1].data());
  lilv_instance_connect_port(instance_, 2, out[0]);
  lilv_instance_connect_port(instance_, 3, out[1]);
  lilv_instance_run(instance_, frames);
  std::copy(out[0], out[0] + frames, outL);
  std::copy(out[1], out[1] + frames, outR);
}

}  // namespace lv2_test
