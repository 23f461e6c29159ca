// Factory programs and the lock groups that protect parameters from them.
#include <algorithm>
#include <cassert>

#include "framework/params/store.h"

namespace mpc {

// Values are kept as given, without a range check; when two pairs name one parameter, the later
// one wins.
std::vector<float> programValues(const std::vector<Param>& params, std::initializer_list<ProgramPair> pairs) {
  std::vector<float> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p.defaultValue);
  for (const ProgramPair& pair : pairs) {
    // A pair for a parameter that does not exist is a fault of the effect's
    // declaration: caught in debug builds, ignored otherwise.
    assert(isValidIndex(params, pair.first) && "program pair names no parameter");
    if (!isValidIndex(params, pair.first)) continue;
    values[static_cast<std::size_t>(pair.first)] = pair.second;
  }
  return values;
}

uint32_t lockMask(const std::vector<Param>& params, const ValueCells& cells, int32_t mpeEnabledParam,
                  int32_t lockSwitchA, int32_t lockSwitchB) {
  if (mpeEnabledParam < 0) return 0;
  // A switch is judged on its plain value, and an index outside the table counts as off.
  const auto isOn = [&](int32_t index) {
    return isValidIndex(params, index) &&
           params[static_cast<std::size_t>(index)].toPlain(cellValue(cells, index)) >= 0.5f;
  };
  uint32_t mask = 0;
  if (isOn(lockSwitchA)) mask |= 1u;
  if (isOn(lockSwitchB)) mask |= 2u;
  return mask;
}

// Groups are bits: group 2 is locked under mask 2 or 3 but not under 1. Group 0 is never locked,
// nor is an index beyond the table.
bool isLocked(const std::vector<uint8_t>& lockGroups, int32_t index, uint32_t mask) {
  return mask != 0 && index >= 0 && static_cast<std::size_t>(index) < lockGroups.size() &&
         (lockGroups[static_cast<std::size_t>(index)] & mask) != 0;
}

void applyProgram(const Program& program, const ValueCells& cells, const std::vector<uint8_t>& lockGroups,
                  uint32_t mask, ValueStore& store) {
  // The shorter table sets the count, so parameters without a program value are left alone. The
  // mask stays fixed for the whole loop, even if a stored value flips a lock switch.
  const auto count = std::min(cells.size(), program.values.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto param = static_cast<int32_t>(i);
    if (isLocked(lockGroups, param, mask)) continue;
    // Cells hold normalized values while the program holds plain ones, so the change is detected
    // and reported on the normalized scale.
    const float before = cellValue(cells, param);
    store.storePlain(param, program.values[i]);
    const float after = cellValue(cells, param);
    if (after != before) store.reportChange(param, after);
  }
}

}  // namespace mpc
