// The LV2 bundle as an LV2 host sees it, held against the VST build of the
// same tree: the description lilv reads must be the VST build's parameter and
// program tables, and the same audio and settings at the same block
// boundaries must give the same output, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>
#include <nlohmann/json.hpp>

#include "tests/lv2/lilv_host.h"
#include "tests/support/headless_host.h"
#include "tests/support/host_rounding.h"

using testing_host::HeadlessHost;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kMaxBlock = 512;
constexpr intptr_t kDescriptorCode = 0x4D506373;  // 'MPcs'
constexpr uint32_t kFirstControl = 4;

// Uneven block lengths, cycled, so that changes land at odd frame positions.
const std::vector<uint32_t> kBlockPattern = {128, 37, 256, 1, 200, kMaxBlock, 64, 300};

nlohmann::json vstDescription(HeadlessHost& host) {
  char* text = nullptr;
  const intptr_t length = host.dispatch(effVendorSpecific, kDescriptorCode, 1, &text);
  EXPECT_GT(length, 0);
  return nlohmann::json::parse(std::string(text, static_cast<std::size_t>(length)));
}

uint32_t bits(float v) {
  uint32_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// A plucked chord and a little noise, different on the two channels.
struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
};

Stereo makeInput(std::size_t frames) {
  Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
  uint32_t noise = 12345;
  const double notes[] = {110.0, 164.81, 220.0, 277.18, 329.63};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double phrase = std::fmod(t, 1.3);
    double l = 0.0;
    double r = 0.0;
    for (int n = 0; n < 5; ++n) {
      const double start = 0.012 * n;
      if (phrase < start) continue;
      const double a = 0.18 * std::exp(-2.5 * (phrase - start)) * std::sin(2.0 * M_PI * notes[n] * (phrase - start));
      l += a * (n % 2 == 0 ? 1.0 : 0.7);
      r += a * (n % 2 == 0 ? 0.7 : 1.0);
    }
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
    s.left[i] = static_cast<float>(l + hiss);
    s.right[i] = static_cast<float>(r - hiss);
  }
  return s;
}

// What happens at a block start: a control set to a plain value, or the host
// deactivating and activating the instance (suspend and resume in VST terms).
struct Change {
  std::size_t frame;  // applied at the first block starting at or after it
  std::string symbol;  // empty: re-activation
  float plain;
  // What the VST build's switch gets instead, where the two bindings' rules
  // for a switch differ (LV2: on above 0; VST: above one half).
  float vstSwitch = -1.0f;
};

struct Rendering {
  std::vector<float> left;
  std::vector<float> right;
};

// Runs the same blocks and changes through both builds.
class BothBuilds {
 public:
  explicit BothBuilds(lv2_test::World& world, double rate = kRate) : lv2(world, rate, kMaxBlock) {
    EXPECT_TRUE(lv2.ok());
    EXPECT_NE(vst.open(), nullptr);
    vst.setSampleRate(static_cast<float>(rate));
    vst.setBlockSize(kMaxBlock);
    const nlohmann::json description = vstDescription(vst);
    for (const auto& p : description["params"]) index[p["id"].get<std::string>()] = p["index"].get<int32_t>();
    for (const auto& p : description["programs"]) programs.push_back(p["name"].get<std::string>());
  }

  void activate() {
    lv2.activate();
    vst.resume();
  }

  void apply(const Change& change) {
    if (change.symbol.empty()) {
      lv2.deactivate();
      lv2.activate();
      vst.dispatch(effMainsChanged, 0, 0);
      vst.resume();
      return;
    }
    lv2.set(change.symbol, change.plain);
    const int32_t i = index.at(change.symbol);
    if (change.symbol == "freeze") {
      // A switch: its plain and normalized values agree.
      vst.setParameter(i, change.vstSwitch >= 0.0f ? change.vstSwitch : change.plain);
    } else {
      // The VST build's own entry of a plain value: typed text.
      char text[32];
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(change.plain));
      EXPECT_TRUE(vst.typeValue(i, text)) << change.symbol << "=" << text;
    }
  }

  void render(const Stereo& input, std::vector<Change> changes, bool inPlace, Rendering& fromLv2, Rendering& fromVst) {
    const std::size_t frames = input.left.size();
    for (Rendering* r : {&fromLv2, &fromVst}) {
      r->left.assign(frames, 0.0f);
      r->right.assign(frames, 0.0f);
    }
    std::vector<float> inL(kMaxBlock), inR(kMaxBlock);
    std::size_t at = 0;
    std::size_t next = 0;
    for (std::size_t b = 0; at < frames; ++b) {
      while (next < changes.size() && changes[next].frame <= at) apply(changes[next++]);
      const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(kBlockPattern[b % kBlockPattern.size()], frames - at));
      lv2.run(&input.left[at], &input.right[at], &fromLv2.left[at], &fromLv2.right[at], n, inPlace);
      std::copy(&input.left[at], &input.left[at] + n, inL.begin());
      std::copy(&input.right[at], &input.right[at] + n, inR.begin());
      float* vin[2] = {inL.data(), inR.data()};
      float outL[kMaxBlock];
      float outR[kMaxBlock];
      float* vout[2] = {inPlace ? inL.data() : outL, inPlace ? inR.data() : outR};
      vst.processReplacing(vin, vout, static_cast<int32_t>(n));
      std::copy(vout[0], vout[0] + n, &fromVst.left[at]);
      std::copy(vout[1], vout[1] + n, &fromVst.right[at]);
      at += n;
    }
  }

  lv2_test::Instance lv2;
  HeadlessHost vst;
  std::map<std::string, int32_t> index;
  std::vector<std::string> programs;
};

// The first differing sample, or -1.
long firstDifference(const Rendering& a, const Rendering& b) {
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    if (bits(a.left[i]) != bits(b.left[i]) || bits(a.right[i]) != bits(b.right[i])) return static_cast<long>(i);
  }
  return -1;
}

double peak(const Rendering& r) {
  double p = 0.0;
  for (std::size_t i = 0; i < r.left.size(); ++i) {
    p = std::max({p, std::fabs(static_cast<double>(r.left[i])), std::fabs(static_cast<double>(r.right[i]))});
  }
  return p;
}

std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

class Lv2Host : public ::testing::Test {
 protected:
  lv2_test::World world;
};

}  // namespace

TEST_F(Lv2Host, TheBundleIsFoundThroughItsManifest) {
  ASSERT_NE(world.plugin(), nullptr) << "no " << lv2_test::kPluginUri << " on " << KELVANE_LV2_PATH;
  LilvNode* name = lilv_plugin_get_name(world.plugin());
  LilvNode* author = lilv_plugin_get_author_name(world.plugin());
  HeadlessHost vst;
  ASSERT_NE(vst.open(), nullptr);
  const nlohmann::json description = vstDescription(vst);
  EXPECT_EQ(lilv_node_as_string(name), description["name"].get<std::string>());
  ASSERT_NE(author, nullptr);
  EXPECT_EQ(lilv_node_as_string(author), description["vendor"].get<std::string>());
  lilv_node_free(name);
  lilv_node_free(author);
  EXPECT_TRUE(lilv_plugin_has_feature(world.plugin(), world.node(LV2_CORE__hardRTCapable)));
  EXPECT_EQ(lilv_plugin_get_num_ports(world.plugin()), kFirstControl + description["params"].size());
}

TEST_F(Lv2Host, PortsAreTheVstBuildsParameters) {
  const LilvPlugin* plugin = world.plugin();
  ASSERT_NE(plugin, nullptr);
  HeadlessHost vst;
  ASSERT_NE(vst.open(), nullptr);
  const nlohmann::json params = vstDescription(vst)["params"];

  LilvNode* audio = world.node(LILV_URI_AUDIO_PORT);
  LilvNode* control = world.node(LILV_URI_CONTROL_PORT);
  LilvNode* input = world.node(LILV_URI_INPUT_PORT);
  LilvNode* output = world.node(LILV_URI_OUTPUT_PORT);
  LilvNode* unitProperty = world.node(LV2_UNITS__unit);
  const struct {
    const char* symbol;
    bool isInput;
  } kAudio[] = {{"in_1", true}, {"in_2", true}, {"out_1", false}, {"out_2", false}};
  for (uint32_t p = 0; p < 4; ++p) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, audio)) << p;
    EXPECT_TRUE(lilv_port_is_a(plugin, port, kAudio[p].isInput ? input : output)) << p;
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), kAudio[p].symbol);
  }

  // How each unit of the plug-in is named in the LV2 units vocabulary.
  const std::map<std::string, std::string> kUnits = {
      {"%", LV2_UNITS__pc}, {"ms", LV2_UNITS__ms}, {"Hz", LV2_UNITS__hz}, {"dB", LV2_UNITS__db}};
  for (const auto& param : params) {
    const std::string id = param["id"];
    SCOPED_TRACE(id);
    const uint32_t p = kFirstControl + param["index"].get<uint32_t>();
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, control));
    EXPECT_TRUE(lilv_port_is_a(plugin, port, input));
    EXPECT_EQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), id);
    LilvNode* name = lilv_port_get_name(plugin, port);
    EXPECT_EQ(lilv_node_as_string(name), param["name"].get<std::string>());
    lilv_node_free(name);

    const std::string kind = param["kind"];
    const auto choices = param["choices"].get<std::vector<std::string>>();
    float lower = std::min(param["min"].get<float>(), param["max"].get<float>());
    float upper = std::max(param["min"].get<float>(), param["max"].get<float>());
    if (kind == "bool") lower = 0.0f, upper = 1.0f;
    if (kind == "choice") lower = 0.0f, upper = choices.size() < 2 ? 0.0f : static_cast<float>(choices.size() - 1);
    LilvNode* def = nullptr;
    LilvNode* min = nullptr;
    LilvNode* max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    ASSERT_TRUE(def && min && max);
    EXPECT_EQ(bits(lilv_node_as_float(min)), bits(lower));
    EXPECT_EQ(bits(lilv_node_as_float(max)), bits(upper));
    // The declared default itself, so that the host's first port value stores
    // the cell the VST build starts with.
    EXPECT_EQ(bits(lilv_node_as_float(def)), bits(std::min(std::max(param["default"].get<float>(), lower), upper)));
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);

    const auto has = [&](const char* property) {
      return lilv_port_has_property(plugin, port, world.node(property));
    };
    EXPECT_EQ(has(LV2_CORE__toggled), kind == "bool");
    EXPECT_EQ(has(LV2_CORE__enumeration), kind == "choice");
    EXPECT_EQ(has(LV2_CORE__integer), kind == "choice" || kind == "int");
    EXPECT_EQ(has(LV2_PORT_PROPS__logarithmic), kind == "float" && param["log"].get<bool>());

    LilvNodes* units = lilv_port_get_value(plugin, port, unitProperty);
    const std::string unit = param["unit"];
    if (unit.empty()) {
      EXPECT_EQ(units ? lilv_nodes_size(units) : 0u, 0u);
    } else {
      ASSERT_NE(units, nullptr);
      ASSERT_EQ(lilv_nodes_size(units), 1u);
      ASSERT_TRUE(kUnits.count(unit)) << unit;
      EXPECT_EQ(lilv_node_as_uri(lilv_nodes_get_first(units)), kUnits.at(unit));
    }
    if (units != nullptr) lilv_nodes_free(units);

    std::map<float, std::string> points;
    LilvScalePoints* scale = lilv_port_get_scale_points(plugin, port);
    if (scale != nullptr) {
      LILV_FOREACH(scale_points, it, scale) {
        const LilvScalePoint* point = lilv_scale_points_get(scale, it);
        points[lilv_node_as_float(lilv_scale_point_get_value(point))] = lilv_node_as_string(lilv_scale_point_get_label(point));
      }
      lilv_scale_points_free(scale);
    }
    std::map<float, std::string> expected;
    for (std::size_t k = 0; k < choices.size(); ++k) expected[static_cast<float>(k)] = choices[k];
    EXPECT_EQ(points, expected);
  }
}

TEST_F(Lv2Host, PresetsAreTheFactoryProgramsInPlainUnits) {
  ASSERT_NE(world.plugin(), nullptr);
  HeadlessHost vst;
  ASSERT_NE(vst.open(), nullptr);
  const nlohmann::json description = vstDescription(vst);
  std::map<std::string, const LilvNode*> presets = world.presets();
  ASSERT_EQ(presets.size(), description["programs"].size());
  lv2_test::UridMap urids;
  for (const auto& program : description["programs"]) {
    const std::string name = program["name"];
    SCOPED_TRACE(name);
    ASSERT_TRUE(presets.count(name));
    LilvState* state = lilv_state_new_from_world(world.world(), urids.feature(), presets[name]);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(lilv_state_get_label(state), name);
    struct Seen {
      lv2_test::UridMap* urids;
      std::map<std::string, float> values;
    } seen{&urids, {}};
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
          auto* s = static_cast<Seen*>(user);
          ASSERT_EQ(type, s->urids->map("http://lv2plug.in/ns/ext/atom#Float"));
          ASSERT_EQ(size, sizeof(float));
          float v;
          std::memcpy(&v, value, sizeof v);
          s->values[symbol] = v;
        },
        &seen);
    lilv_state_free(state);
    const auto& values = program["values"];
    ASSERT_EQ(seen.values.size(), description["params"].size());
    for (const auto& param : description["params"]) {
      const std::string id = param["id"];
      ASSERT_TRUE(seen.values.count(id)) << id;
      EXPECT_EQ(bits(seen.values[id]), bits(values[param["index"].get<std::size_t>()].get<float>())) << id;
    }
  }
}

// Freeze pressed in the middle of the input and released later, with both
// pitch voices on and a second press over the held loop; a re-activation
// while frozen resets both builds alike. In place and out of place, and at a
// rate other than the base object's initial one.
TEST_F(Lv2Host, FreezeAndSettingsMatchTheVstBuildBitForBit) {
  ASSERT_NE(world.plugin(), nullptr);
  const Stereo input = makeInput(at(4.0));
  const std::vector<Change> changes = {
      {0, "shimmer", 55.0f},   {0, "sub", 45.0f},        {0, "duck", 60.0f},   {0, "width", 100.0f},
      {at(0.7), "freeze", 1.0f}, {at(1.3), "release", 900.0f}, {at(1.6), "freeze", 0.0f}, {at(1.9), "freeze", 1.0f},
      {at(2.3), "filter", 2500.0f}, {at(2.6), "out", -3.0f}, {at(2.9), "", 0.0f},    {at(3.1), "freeze", 0.0f},
      {at(3.2), "freeze", 1.0f},
  };
  const struct {
    bool inPlace;
    double rate;
  } kCases[] = {{false, kRate}, {true, kRate}, {false, 48000.0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.inPlace ? "in place" : "out of place") + " at " + std::to_string(c.rate));
    const bool inPlace = c.inPlace;
    BothBuilds both(world, c.rate);
    both.activate();
    Rendering fromLv2, fromVst;
    both.render(input, changes, inPlace, fromLv2, fromVst);
    EXPECT_GT(peak(fromVst), 0.05);
    EXPECT_EQ(firstDifference(fromLv2, fromVst), -1);
  }
}

// Each factory program: loaded as a preset through lilv's state API before
// activation, against selecting it in the VST build.
TEST_F(Lv2Host, EachPresetMatchesSelectingTheProgramInTheVstBuild) {
  ASSERT_NE(world.plugin(), nullptr);
  std::map<std::string, const LilvNode*> presets = world.presets();
  const Stereo input = makeInput(at(1.6));
  const std::vector<Change> changes = {{at(0.5), "freeze", 1.0f}, {at(1.1), "freeze", 0.0f}};
  BothBuilds probe(world);
  ASSERT_FALSE(probe.programs.empty());
  for (std::size_t k = 0; k < probe.programs.size(); ++k) {
    const std::string& name = probe.programs[k];
    SCOPED_TRACE(name);
    ASSERT_TRUE(presets.count(name));
    BothBuilds both(world);
    // Touched before the preset, so that the preset has to set them back.
    both.lv2.set("dry", 20.0f);
    both.lv2.set("freeze", 1.0f);
    ASSERT_TRUE(both.lv2.loadPreset(presets[name]));
    both.vst.dispatch(effSetProgram, 0, static_cast<intptr_t>(k));
    both.activate();
    Rendering fromLv2, fromVst;
    both.render(input, changes, false, fromLv2, fromVst);
    EXPECT_GT(peak(fromVst), 0.05);
    EXPECT_EQ(firstDifference(fromLv2, fromVst), -1);
  }
}

// instantiate refuses a rate the effect cannot run at: one that is no usable
// float (0 or subnormal, infinite) once the effect takes it as one.
TEST_F(Lv2Host, RatesThatAreNoUsableFloatAreRefused) {
  ASSERT_NE(world.plugin(), nullptr);
  const struct {
    double rate;
    bool accepted;
  } kCases[] = {{0.0, false},     {-44100.0, false}, {std::nan(""), false},  {HUGE_VAL, false},
                {1e-40, false},   {5e-324, false},   {1e39, false},          {-1e-40, false},
                {1.2e-38, true},  {8000.0, true},    {kRate, true},          {3.0e38, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rate);
    lv2_test::Instance instance(world, c.rate, kMaxBlock);
    EXPECT_EQ(instance.ok(), c.accepted);
  }
}

// A host thread in another rounding mode hears exactly what one in
// round-to-nearest does, and gets its own mode back from every call.
TEST_F(Lv2Host, TheHostsRoundingModeChangesNothingAndIsKept) {
  ASSERT_NE(world.plugin(), nullptr);
  const Stereo input = makeInput(at(1.2));
  auto render = [&](int mode) {
    testing_host::HostRounding call(mode);
    std::unique_ptr<lv2_test::Instance> lv2;
    call([&] { lv2 = std::make_unique<lv2_test::Instance>(world, kRate, kMaxBlock); });
    EXPECT_TRUE(lv2->ok());
    lv2->set("release", 2345.6f);
    lv2->set("out", -3.3f);
    lv2->set("filter", 2500.0f);
    lv2->set("shimmer", 55.0f);
    lv2->set("sub", 45.0f);
    call([&] { lv2->activate(); });
    Rendering out{std::vector<float>(input.left.size()), std::vector<float>(input.left.size())};
    for (std::size_t at0 = 0; at0 < input.left.size(); at0 += 128) {
      if (at0 == at(0.5)) lv2->set("freeze", 1.0f);
      const auto n = static_cast<uint32_t>(std::min<std::size_t>(128, input.left.size() - at0));
      call([&] { lv2->run(&input.left[at0], &input.right[at0], &out.left[at0], &out.right[at0], n, false); });
    }
    call([&] { lv2.reset(); });
    EXPECT_EQ(call.lost(), 0) << "calls that left another rounding mode behind";
    return out;
  };
  const Rendering nearest = render(FE_TONEAREST);
  EXPECT_GT(peak(nearest), 0.05);
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(firstDifference(render(mode), nearest), -1);
  }
}

// Freeze is an lv2:toggled port, on for any value above 0, as LV2 defines
// it: the same as the VST build's switch set to 1, or to 0 for the rest.
TEST_F(Lv2Host, FreezeIsOnForAnyPortValueAboveZero) {
  ASSERT_NE(world.plugin(), nullptr);
  const Stereo input = makeInput(at(1.4));
  const struct {
    float port;
    bool on;
  } kCases[] = {{0.3f, true}, {1e-30f, true}, {0.5f, true}, {1.0f, true}, {0.0f, false}, {-0.0f, false}, {-0.5f, false}};
  Rendering off;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.port);
    BothBuilds both(world);
    both.activate();
    const std::vector<Change> changes = {{at(0.5), "freeze", c.port, c.on ? 1.0f : 0.0f},
                                         {at(1.0), "freeze", 0.0f}};
    Rendering fromLv2, fromVst;
    both.render(input, changes, false, fromLv2, fromVst);
    EXPECT_EQ(firstDifference(fromLv2, fromVst), -1);
    if (!c.on) off = fromLv2;
  }
  // The switch made a difference at all.
  BothBuilds both(world);
  both.activate();
  Rendering on, vstOn;
  both.render(input, {{at(0.5), "freeze", 0.3f, 1.0f}}, false, on, vstOn);
  EXPECT_NE(firstDifference(on, off), -1);
}
