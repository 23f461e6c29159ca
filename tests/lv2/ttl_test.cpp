// The description writer on descriptors the shipped effect does not have:
// what it writes for them, and what it refuses rather than describe wrongly.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/lv2/ttl.h"
#include "tests/support/param_fixtures.h"

namespace {

// Stands in for a real effect with an empty parameter table, so each test declares just the
// parameters and programs it needs. The audio callback does nothing because these tests read the
// written description and never process a block.
class TableEffect : public mpc::Plugin {
 public:
  TableEffect() {
    name = "Table";
    vendor = "Tests";
  }
  void process(const mpc::BlockContext&) override {}
};

mpc::Param floatParam(const char* id, const char* unit, float min, float max, float defaultValue) {
  mpc::Param p = testing_params::floatParam(id, min, max, defaultValue);
  p.unit = unit;
  return p;
}

// Builds the whole bundle again on each call and picks one file by name. A missing file is
// recorded as a non-fatal failure and yields empty text, so the caller's searches carry on without
// a crash.
std::string fileText(const TableEffect& effect, const std::string& name) {
  for (const auto& file : mpc::lv2::bundleFiles(effect)) {
    if (file.name == name) return file.text;
  }
  ADD_FAILURE() << "no " << name;
  return "";
}

// The lines of one port's node in kelvane.ttl.
std::string portText(const TableEffect& effect, const std::string& symbol) {
  const std::string text = fileText(effect, "kelvane.ttl");
  const std::size_t at = text.find("lv2:symbol \"" + symbol + "\"");
  if (at == std::string::npos) return "";
  // The symbol line sits inside its port's node, so the search runs backwards to the bracket that
  // opens the node and then forwards to the first closing bracket indented by one tab. Text of
  // neighbouring ports stays out, which the hasNot checks depend on.
  const std::size_t begin = text.rfind('[', at);
  return text.substr(begin, text.find("\n\t]", at) - begin);
}

}  // namespace

TEST(Lv2Description, PortsForEveryKindOfDescriptor) {
  TableEffect effect;
  mpc::Param count = floatParam("count", "", 1.0f, 15.0f, 15.0f);
  count.kind = mpc::ParamKind::Int;
  effect.addParameter(count);
  // The writer is expected to swap the bounds and then clamp the default: 10 and 0 become minimum
  // 0.0 and maximum 10.0, and the default 20 becomes 10.0.
  effect.addParameter(floatParam("reversed", "dB", 10.0f, 0.0f, 20.0f));  // min above max, default outside
  // 0.1f has no exact binary form. The nine significant digits expected below, 0.100000001, are
  // enough to read back the same float.
  mpc::Param fixed = floatParam("fixed", "s", 0.0f, 1.0f, 0.1f);
  fixed.automatable = false;
  effect.addParameter(fixed);
  // With one label the range collapses to 0..0, yet the port must still be an enumeration with its
  // label.
  effect.addParameter(mpc::Param("single", "Single", {"Only"}, 0));
  mpc::Param curve = floatParam("curve", "Hz", 0.0f, 100.0f, 5.0f);
  curve.logarithmic = true;  // with min 0 the mapping is linear, so no log scale
  effect.addParameter(curve);

  const struct {
    const char* symbol;
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  } kCases[] = {
      {"count", {"lv2:minimum 1.0 ;", "lv2:maximum 15.0 ;", "lv2:default 15.0 ;", "lv2:portProperty lv2:integer"},
       {"units:unit", "lv2:enumeration"}},
      {"reversed", {"lv2:minimum 0.0 ;", "lv2:maximum 10.0 ;", "lv2:default 10.0 ;", "units:unit units:db"}, {}},
      {"fixed", {"lv2:default 0.100000001 ;", "lv2:portProperty pprops:notAutomatic ;", "units:unit units:s"}, {}},
      {"single",
       {"lv2:minimum 0.0 ;", "lv2:maximum 0.0 ;", "lv2:integer , lv2:enumeration", "rdfs:label \"Only\""},
       {}},
      {"curve", {"units:unit units:hz"}, {"logarithmic"}},
  };
  for (const auto& c : kCases) {
    const std::string port = portText(effect, c.symbol);
    // Stops here on a missing port, since empty text would pass all the hasNot checks.
    ASSERT_FALSE(port.empty()) << c.symbol;
    for (const auto& s : c.has) EXPECT_NE(port.find(s), std::string::npos) << c.symbol << ": " << s << "\n" << port;
    for (const auto& s : c.hasNot) EXPECT_EQ(port.find(s), std::string::npos) << c.symbol << ": " << s << "\n" << port;
  }
}

TEST(Lv2Description, PresetValuesAreThePlainProgramValuesWithinTheRange) {
  TableEffect effect;
  effect.addParameter(floatParam("gain", "%", 0.0f, 100.0f, 50.0f));
  effect.addParameter(floatParam("time", "ms", 5.0f, 3000.0f, 20.0f));
  // Each pair is a parameter index and a plain value. Gain 150 lies above its maximum and must be
  // written as 100.0, while time 120 fits 5..3000 and stays 120.0, not a 0..1 position.
  effect.addProgram("  Loud, Long! ", {{0, 150.0f}, {1, 120.0f}});
  // The stem is lower case, drops the outer spaces and punctuation, and turns the comma and space
  // into a single dash. The label below keeps the name exactly as given.
  EXPECT_EQ(mpc::lv2::presetStem("  Loud, Long! "), "loud-long");
  const std::string preset = fileText(effect, "loud-long.ttl");
  EXPECT_NE(preset.find("<urn:quorvex:kelvane:preset:loud-long>"), std::string::npos);
  EXPECT_NE(preset.find("rdfs:label \"  Loud, Long! \""), std::string::npos);
  EXPECT_NE(preset.find("lv2:symbol \"gain\" ;\n\t\tpset:value 100.0"), std::string::npos) << preset;
  EXPECT_NE(preset.find("lv2:symbol \"time\" ;\n\t\tpset:value 120.0"), std::string::npos) << preset;
  EXPECT_NE(fileText(effect, "manifest.ttl").find("rdfs:seeAlso <loud-long.ttl>"), std::string::npos);
}

TEST(Lv2Description, RefusesWhatItCannotDescribe) {
  const struct {
    const char* what;
    std::function<void(TableEffect&)> declare;
  } kCases[] = {
      {"a unit outside the vocabulary", [](TableEffect& e) { e.addParameter(floatParam("far", "furlong", 0, 1, 0)); }},
      {"an id starting with a digit", [](TableEffect& e) { e.addParameter(floatParam("2x", "", 0, 1, 0)); }},
      {"an id with a dash", [](TableEffect& e) { e.addParameter(floatParam("dry-wet", "", 0, 1, 0)); }},
      {"an id of an audio port", [](TableEffect& e) { e.addParameter(floatParam("in_1", "", 0, 1, 0)); }},
      {"two parameters with one id",
       [](TableEffect& e) {
         e.addParameter(floatParam("a", "", 0, 1, 0));
         e.addParameter(floatParam("a", "", 0, 1, 0));
       }},
      {"two programs with one file name",
       [](TableEffect& e) {
         e.addParameter(floatParam("a", "", 0, 1, 0));
         // Both names reduce to the stem "pad", so the two presets would need the same file.
         e.addProgram("Pad!", {});
         e.addProgram("pad", {});
       }},
      {"a program without a name to file",
       [](TableEffect& e) {
         e.addParameter(floatParam("a", "", 0, 1, 0));
         // Nothing is left of this name once the punctuation goes, so there is no stem to name a
         // file with.
         e.addProgram("?!", {});
       }},
  };
  for (const auto& c : kCases) {
    TableEffect effect;
    // Declaring stays outside the expectation: the refusal has to come from bundleFiles, not from
    // adding the parameter or program.
    c.declare(effect);
    EXPECT_THROW(mpc::lv2::bundleFiles(effect), mpc::lv2::TtlError) << c.what;
  }
}
