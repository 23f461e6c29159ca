// A small LV2 host on lilv for tests: it finds the bundle built by this tree
// through its manifest, instantiates the plug-in with a URID map and the
// block-length option, and runs it on planar stereo buffers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

namespace lv2_test {

constexpr const char* kPluginUri = "urn:quorvex:kelvane";

// Maps URIs to URIDs for lilv's state API and the plug-in's options.
class UridMap {
 public:
  UridMap();
  LV2_URID map(const char* uri);
  LV2_URID_Map* feature() { return &map_; }

 private:
  static LV2_URID callback(LV2_URID_Map_Handle handle, const char* uri);
  std::map<std::string, LV2_URID> ids_;
  LV2_URID_Map map_;
};

// One lilv world holding the bundles found on the build tree's LV2 path.
class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  LilvWorld* world() const { return world_; }
  const LilvPlugin* plugin() const { return plugin_; }
  LilvNode* node(const char* uri);  // owned by the world object

  // The plug-in's presets, loaded, by label.
  std::map<std::string, const LilvNode*> presets();

 private:
  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  std::vector<LilvNode*> nodes_;
  LilvNodes* presetNodes_ = nullptr;
};

class Instance {
 public:
  // maxBlock is announced through the options feature.
  Instance(World& world, double rate, int32_t maxBlock);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool ok() const { return instance_ != nullptr; }
  // Control port values in plain units, by symbol; start at the defaults.
  void set(const std::string& symbol, float value);
  float get(const std::string& symbol) const;
  // Restores a preset through lilv's state API (port values only).
  bool loadPreset(const LilvNode* preset);
  void activate();
  void deactivate();
  // Runs one block; when inPlace, the outputs are the input buffers.
  void run(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames, bool inPlace);

 private:
  static void setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type);

  World& world_;
  UridMap urids_;
  int32_t maxBlock_;
  std::vector<LV2_Options_Option> options_;
  LV2_Feature mapFeature_;
  LV2_Feature optionsFeature_;
  const LV2_Feature* features_[3];
  LilvInstance* instance_ = nullptr;
  bool active_ = false;
  std::map<std::string, uint32_t> controlIndex_;
  std::vector<float> controls_;  // by port index; audio ports unused
  std::vector<float> buffers_[4];  // in L, in R, out L, out R
};

}  // namespace lv2_test
