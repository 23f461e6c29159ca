// What the plug-in's JSON self-description tells the host about its
// parameters and programs.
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
  std::string kind;  // "float", "int", "bool" or "choice"
  double min = 0.0;
  double max = 1.0;
  double defaultValue = 0.0;
  std::vector<std::string> choices;
};

struct ProgramInfo {
  std::string name;
  std::vector<double> values;  // plain values in parameter index order
};

struct Description {
  std::vector<ParamInfo> params;
  std::vector<ProgramInfo> programs;

  // -1 when no parameter has exactly this id.
  int32_t findParam(const std::string& id) const;
  // Null when no parameter has this index.
  const ParamInfo* param(int32_t index) const;
};

// Throws Failure (kExitPlugin) when the text is not a description.
Description parseDescription(const std::string& json);

}  // namespace render
