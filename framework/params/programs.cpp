#include <algorithm>
#include <cassert>

#include "framework/host/plugin.h"

namespace mpc {

void Plugin::addProgram(const char* programName, std::vector<float> values) {
  programs.push_back(Program{programName != nullptr ? programName : "", std::move(values)});
}

void Plugin::addProgram(const char* programName, std::initializer_list<ProgramPair> pairs) {
  std::vector<float> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p.defaultValue);
  for (const ProgramPair& pair : pairs) {
    // A pair for a parameter that does not exist is a fault of the effect's
    // declaration: caught in debug builds, ignored otherwise.
    assert(isValidParam(pair.first) && "program pair names no parameter");
    if (!isValidParam(pair.first)) continue;
    values[static_cast<std::size_t>(pair.first)] = pair.second;
  }
  addProgram(programName, std::move(values));
}

// Without an MPE-enable parameter (-1, or any other index below 0) nothing is locked.
uint32_t Plugin::lockMask() const {
  if (mpeEnabledParam < 0) return 0;
  uint32_t mask = 0;
  if (isValidParam(lockSwitchA) && plainValue(lockSwitchA) >= 0.5f) mask |= 1u;
  if (isValidParam(lockSwitchB) && plainValue(lockSwitchB) >= 0.5f) mask |= 2u;
  return mask;
}

bool Plugin::isLocked(int32_t index, uint32_t mask) const {
  return mask != 0 && index >= 0 && static_cast<std::size_t>(index) < lockGroups.size() &&
         (lockGroups[static_cast<std::size_t>(index)] & mask) != 0;
}

void Plugin::setProgram(int32_t index) {
  if (index < 0 || programs.empty() || index >= numPrograms()) return;
  currentProgram = index;
  const uint32_t mask = lockMask();
  const Program& program = programs[static_cast<std::size_t>(index)];
  const auto count = std::min(params.size(), program.values.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto param = static_cast<int32_t>(i);
    if (isLocked(param, mask)) continue;
    const float before = normalizedValue(param);
    setParameterPlain(param, program.values[i]);
    const float after = normalizedValue(param);
    if (after != before) callHost(audioMasterAutomate, param, 0, nullptr, after);
  }
  resetPending.store(true, std::memory_order_release);
  callHost(audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
}

}  // namespace mpc
