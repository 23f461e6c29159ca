#include "framework/lv2/ttl.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

#include "framework/lv2/bundle.h"

namespace mpc {
namespace lv2 {
namespace {

const char* const kPrefixes =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "\n";

// A single-precision value as a Turtle number that reads back to the same
// float: nine significant digits, always with a decimal point or exponent so
// that it is a decimal or double literal, never an integer.
std::string number(float value) {
  if (!std::isfinite(value)) throw TtlError("a value that is not a finite number");
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string quoted(const std::string& text) {
  std::string s = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    if (static_cast<unsigned char>(c) < 0x20) throw TtlError("a control character in \"" + text + "\"");
    s += c;
  }
  return s + "\"";
}

std::string uri(const std::string& text) { return "<" + text + ">"; }

// The LV2 units vocabulary's name for a parameter's unit; empty for none.
std::string unitTerm(const Param& param) {
  static const struct {
    const char* unit;
    const char* term;
  } kUnits[] = {{"%", "units:pc"},  {"ms", "units:ms"},   {"s", "units:s"},     {"Hz", "units:hz"},
                {"kHz", "units:khz"}, {"dB", "units:db"}, {"ct", "units:cent"}, {"st", "units:semitone12TET"},
                {"bpm", "units:bpm"}};
  if (param.unit.empty()) return "";
  for (const auto& u : kUnits) {
    if (param.unit == u.unit) return u.term;
  }
  throw TtlError("parameter \"" + param.id + "\" has the unit \"" + param.unit + "\", which LV2 does not name");
}

// Port symbols are C identifiers, unique within the plug-in.
void checkSymbol(const std::string& symbol, std::set<std::string>& seen) {
  bool ok = !symbol.empty() && !std::isdigit(static_cast<unsigned char>(symbol[0]));
  for (const char c : symbol) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if (!ok) throw TtlError("\"" + symbol + "\" is not a port symbol");
  if (!seen.insert(symbol).second) throw TtlError("the port symbol \"" + symbol + "\" is used twice");
}

// The audio ports form two stereo groups, so that hosts pair them. A group's
// symbol shares the namespace of the port symbols ("out" is a parameter's).
struct StereoGroup {
  const char* symbol;  // also the fragment of its URI, below the plug-in's
  const char* label;
  const char* type;
};
constexpr StereoGroup kInputGroup = {"input", "Input", "pg:InputGroup"};
constexpr StereoGroup kOutputGroup = {"output", "Output", "pg:OutputGroup"};
static_assert(kNumAudioInputs == 2 && kNumAudioOutputs == 2, "the audio ports are one stereo pair each way");

std::string groupUri(const StereoGroup& group) { return uri(std::string(kPluginUri) + "#" + group.symbol); }

std::string groupTtl(const StereoGroup& group, std::set<std::string>& symbols) {
  checkSymbol(group.symbol, symbols);
  return groupUri(group) + "\n\ta " + group.type + " , pg:StereoGroup ;\n\tlv2:symbol " + quoted(group.symbol) +
         " ;\n\trdfs:label " + quoted(group.label) + " .\n";
}

// The symbols stay those of the first release (in_1 ... out_2), which hosts
// keep in their sessions; the names say the channel.
std::string audioPort(uint32_t index, bool input, int32_t channel, std::set<std::string>& symbols) {
  const std::string symbol = (input ? "in_" : "out_") + std::to_string(channel + 1);
  checkSymbol(symbol, symbols);
  const bool left = channel == 0;
  const std::string name = std::string(left ? "Left" : "Right") + (input ? " In" : " Out");
  return std::string("\t\ta lv2:AudioPort , ") + (input ? "lv2:InputPort" : "lv2:OutputPort") +
         " ;\n\t\tlv2:index " + std::to_string(index) + " ;\n\t\tlv2:symbol " + quoted(symbol) +
         " ;\n\t\tlv2:name " + quoted(name) + " ;\n\t\tpg:group " + groupUri(input ? kInputGroup : kOutputGroup) +
         " ;\n\t\tlv2:designation " + (left ? "pg:left" : "pg:right") + " ;\n";
}

// A control port's range in plain units. Port values reach the cells through
// setParameterPlain, so the declared default and the program values are
// written as declared, not mapped to the cell and back: the same plain value
// gives the same cell as in the VST build. Clamping into the range first
// changes no cell, as the store clamps to the same range.
struct PortRange {
  float lower;
  float upper;
  float clamp(float value) const { return std::min(std::max(value, lower), upper); }
};

PortRange portRange(const Param& param) {
  switch (param.kind) {
    case ParamKind::Bool:
      return {0.0f, 1.0f};
    case ParamKind::Choice:
      return {0.0f, param.choices.size() < 2 ? 0.0f : static_cast<float>(param.choices.size() - 1)};
    default:
      return {std::min(param.min, param.max), std::max(param.min, param.max)};
  }
}

std::string controlPort(uint32_t index, const Param& param, std::set<std::string>& symbols) {
  checkSymbol(param.id, symbols);
  std::string s = "\t\ta lv2:InputPort , lv2:ControlPort ;\n";
  s += "\t\tlv2:index " + std::to_string(index) + " ;\n";
  s += "\t\tlv2:symbol " + quoted(param.id) + " ;\n";
  s += "\t\tlv2:name " + quoted(param.name) + " ;\n";
  const PortRange range = portRange(param);
  s += "\t\tlv2:default " + number(range.clamp(param.defaultValue)) + " ;\n";
  s += "\t\tlv2:minimum " + number(range.lower) + " ;\n";
  s += "\t\tlv2:maximum " + number(range.upper) + " ;\n";
  std::vector<std::string> properties;
  switch (param.kind) {
    case ParamKind::Bool:
      properties.push_back("lv2:toggled");
      break;
    case ParamKind::Int:
      properties.push_back("lv2:integer");
      break;
    case ParamKind::Choice:
      properties.push_back("lv2:integer");
      properties.push_back("lv2:enumeration");
      break;
    default:
      if (param.logarithmic && param.min > 0.0f && param.max > 0.0f) properties.push_back("pprops:logarithmic");
      break;
  }
  if (!param.automatable) properties.push_back("pprops:notAutomatic");
  if (!properties.empty()) {
    s += "\t\tlv2:portProperty ";
    for (std::size_t k = 0; k < properties.size(); ++k) s += (k > 0 ? " , " : "") + properties[k];
    s += " ;\n";
  }
  const std::string unit = unitTerm(param);
  if (!unit.empty()) s += "\t\tunits:unit " + unit + " ;\n";
  if (param.kind == ParamKind::Choice) {
    for (std::size_t k = 0; k < param.choices.size(); ++k) {
      s += std::string(k == 0 ? "\t\tlv2:scalePoint [\n" : " , [\n") + "\t\t\trdfs:label " +
           quoted(param.choices[k]) + " ;\n\t\t\trdf:value " + number(static_cast<float>(k)) + "\n\t\t]";
    }
    if (!param.choices.empty()) s += " ;\n";
  }
  return s;
}

// Turtle wants the last property of a node closed without ';'.
std::string closeNode(std::string text) {
  const std::size_t end = text.rfind(" ;\n");
  if (end != std::string::npos && end + 3 == text.size()) text.replace(end, 3, "\n");
  return text;
}

std::string pluginTtl(const Plugin& plugin) {
  std::string s = kPrefixes;
  std::set<std::string> symbols;
  s += groupTtl(kInputGroup, symbols) + "\n" + groupTtl(kOutputGroup, symbols) + "\n";
  s += uri(kPluginUri) + "\n";
  // The class sorts it with the delays and loopers in a host's plug-in list.
  s += "\ta lv2:Plugin , lv2:DelayPlugin , doap:Project ;\n";
  s += "\tdoap:name " + quoted(plugin.name) + " ;\n";
  s += "\tdoap:maintainer [\n\t\tfoaf:name " + quoted(plugin.vendor) + "\n\t] ;\n";
  s += "\tlv2:optionalFeature lv2:hardRTCapable ;\n";
  s += "\tpg:mainInput " + groupUri(kInputGroup) + " ;\n";
  s += "\tpg:mainOutput " + groupUri(kOutputGroup) + " ;\n";
  s += "\tlv2:port [\n";
  std::vector<std::string> ports;
  for (uint32_t k = 0; k < kNumAudioInputs; ++k) ports.push_back(audioPort(k, true, static_cast<int32_t>(k), symbols));
  for (uint32_t k = 0; k < kNumAudioOutputs; ++k) {
    ports.push_back(audioPort(kFirstAudioOutput + k, false, static_cast<int32_t>(k), symbols));
  }
  for (int32_t i = 0; i < plugin.numParams(); ++i) {
    ports.push_back(controlPort(kFirstControl + static_cast<uint32_t>(i), plugin.params[static_cast<std::size_t>(i)],
                                symbols));
  }
  for (std::size_t k = 0; k < ports.size(); ++k) {
    s += (k > 0 ? "\t] , [\n" : "") + closeNode(ports[k]);
  }
  s += "\t] .\n";
  return s;
}

std::string presetTtl(const Plugin& plugin, const Program& program, const std::string& stem) {
  std::string s = kPrefixes;
  s += uri(kPresetUriPrefix + stem) + "\n";
  s += "\ta pset:Preset ;\n";
  s += "\tlv2:appliesTo " + uri(kPluginUri) + " ;\n";
  s += "\trdfs:label " + quoted(program.name) + " ;\n";
  s += "\tlv2:port ";
  // Every parameter, in plain units: a program sets the ones it does not name
  // to their defaults, and so does the preset.
  const std::size_t count = std::min(program.values.size(), static_cast<std::size_t>(plugin.numParams()));
  if (count == 0) throw TtlError("program \"" + program.name + "\" sets no parameter");
  for (std::size_t i = 0; i < count; ++i) {
    const Param& param = plugin.params[i];
    s += std::string(i > 0 ? " , " : "") + "[\n\t\tlv2:symbol " + quoted(param.id) + " ;\n\t\tpset:value " +
         number(portRange(param).clamp(program.values[i])) + "\n\t]";
  }
  s += " .\n";
  return s;
}

}  // namespace

std::string presetStem(const std::string& programName) {
  std::string stem;
  bool gap = false;
  for (const char c : programName) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap && !stem.empty()) stem += '-';
      stem += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      gap = false;
    } else {
      gap = true;
    }
  }
  return stem;
}

std::vector<TtlFile> bundleFiles(const Plugin& plugin) {
  std::vector<TtlFile> files;
  std::string manifest = kPrefixes;
  manifest += uri(kPluginUri) + "\n\ta lv2:Plugin ;\n\tlv2:binary " + uri(kBinaryFile) +
              " ;\n\trdfs:seeAlso <kelvane.ttl> .\n";
  files.push_back({"kelvane.ttl", pluginTtl(plugin)});
  std::set<std::string> stems;
  for (const Program& program : plugin.programs) {
    const std::string stem = presetStem(program.name);
    if (stem.empty() || !stems.insert(stem).second) {
      throw TtlError("program \"" + program.name + "\" gives no preset file name of its own");
    }
    const std::string file = stem + ".ttl";
    manifest += "\n" + uri(kPresetUriPrefix + stem) + "\n\ta pset:Preset ;\n\tlv2:appliesTo " + uri(kPluginUri) +
                " ;\n\trdfs:seeAlso " + uri(file) + " .\n";
    files.push_back({file, presetTtl(plugin, program, stem)});
  }
  files.insert(files.begin(), TtlFile{"manifest.ttl", manifest});
  return files;
}

}  // namespace lv2
}  // namespace mpc
