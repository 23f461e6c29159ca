/*
 * Turns the plug-in's JSON text into parameter and program lists and looks parameters up in them.
 * Parsing is strict about structure, where a wrong shape throws, and lenient about single fields,
 * where a missing or mistyped value gets a default. Lookups go by the stored index, which need not
 * be the position in the list.
 */
#include "tools/render/descriptor.h"

#include <nlohmann/json.hpp>

#include "tools/render/failure.h"

namespace render {
namespace {

using nlohmann::json;

// Marked noreturn, so the parser can use a value right after its check.
[[noreturn]] void badDescription(const std::string& why) {
  throw Failure(kExitPlugin, "the plug-in's JSON description is unusable: " + why);
}

std::string textOf(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

double numberOf(const json& object, const char* key, double fallback) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : fallback;
}

}  // namespace

// Scans in list order, so the first of two equal ids wins.
int32_t Description::findParam(const std::string& id) const {
  for (const ParamInfo& p : params) {
    if (p.id == id) return p.index;
  }
  return -1;
}

// The pointer leads into params and is valid only while that vector is unchanged.
const ParamInfo* Description::param(int32_t index) const {
  for (const ParamInfo& p : params) {
    if (p.index == index) return &p;
  }
  return nullptr;
}

Description parseDescription(const std::string& text) {
  // With exceptions switched off, bad text yields a discarded value, which becomes a Failure here.
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) badDescription("not valid JSON");
  if (!root.is_object()) badDescription("not a JSON object");
  const auto params = root.find("params");
  if (params == root.end() || !params->is_array()) badDescription("no parameter list");
  Description description;
  for (const json& p : *params) {
    if (!p.is_object()) badDescription("a parameter is not an object");
    ParamInfo info;
    // Without an index the position counts: the third parameter gets 2.
    info.index = static_cast<int32_t>(numberOf(p, "index", static_cast<double>(description.params.size())));
    info.id = textOf(p, "id");
    info.name = textOf(p, "name");
    info.unit = textOf(p, "unit");
    info.kind = textOf(p, "kind");
    info.min = numberOf(p, "min", 0.0);
    info.max = numberOf(p, "max", 1.0);
    // Falls back to the minimum just read, so min must come first.
    info.defaultValue = numberOf(p, "default", info.min);
    const auto choices = p.find("choices");
    if (choices != p.end() && choices->is_array()) {
      for (const json& c : *choices) {
        if (c.is_string()) info.choices.push_back(c.get<std::string>());
      }
    }
    description.params.push_back(std::move(info));
  }
  const auto programs = root.find("programs");
  if (programs != root.end() && programs->is_array()) {
    for (const json& p : *programs) {
      if (!p.is_object()) badDescription("a program is not an object");
      ProgramInfo program;
      program.name = textOf(p, "name");
      const auto values = p.find("values");
      if (values != p.end() && values->is_array()) {
        // A non-number becomes 0.0 rather than being dropped, which would shift later values onto
        // the wrong parameters.
        for (const json& v : *values) program.values.push_back(v.is_number() ? v.get<double>() : 0.0);
      }
      description.programs.push_back(std::move(program));
    }
  }
  return description;
}

}  // namespace render
