// What the plug-in's JSON self-description tells the host about its
// parameters, read with a reader that knows just enough JSON for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct ParamInfo {
  int32_t index = 0;
  std::string id;
  std::string name;
  std::string unit;
  std::string kind;
  double min = 0.0;
  double max = 1.0;
  std::vector<std::string> choices;
};

struct Description {
  std::vector<ParamInfo> params;
  std::vector<std::string> programs;

  // -1 when no parameter has this id.
  int32_t findParam(const std::string& id) const;
};

// Throws Failure (kExitPlugin) when the text is not a description.
Description parseDescription(const std::string& json);

}  // namespace render
