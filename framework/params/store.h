// The value cells and the logic of the stores, programs and lock groups, as
// functions over the tables. The base object owns the tables and forwards to
// these; they never call the effect or the host themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "framework/params/param.h"
#include "framework/params/program.h"

namespace mpc {

// One separately allocated cell per parameter; cells never move. Written and
// read from different threads, hence atomic with relaxed ordering.
using ValueCells = std::vector<std::unique_ptr<std::atomic<float>>>;

// The owner of the cells as programs and state see it: the two stores (which
// notify the effect) and the report of a value change to the host.
class ValueStore {
 public:
  virtual void storeNormalized(int32_t index, float normalized) = 0;
  virtual void storePlain(int32_t index, float plain) = 0;
  virtual void reportChange(int32_t index, float normalized) = 0;

 protected:
  ~ValueStore() = default;
};

inline bool isValidIndex(const std::vector<Param>& params, int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < params.size();
}

// Any thread, no allocation.
inline float cellValue(const ValueCells& cells, int32_t index) {
  return cells[static_cast<std::size_t>(index)]->load(std::memory_order_relaxed);
}

// Appends a descriptor and its cell, at the descriptor's default; returns its index.
int32_t registerParam(std::vector<Param>& params, ValueCells& cells, const Param& descriptor);

// The normalized store: false for an invalid index or NaN; otherwise the
// clamped value is in the cell and plain is what it maps to. Any thread; no allocation.
bool storeNormalized(const std::vector<Param>& params, ValueCells& cells, int32_t index, float normalized,
                     float& plain);

// The plain store's conversion: false for an invalid index, a NaN or a value
// that maps to NaN. Any thread; no allocation.
bool normalizedForPlain(const std::vector<Param>& params, int32_t index, float plain, float& normalized);

// A declared program's values: the current defaults, overridden by the pairs in order.
std::vector<float> programValues(const std::vector<Param>& params, std::initializer_list<ProgramPair> pairs);

// The lock groups protected now, as a bit mask; nothing without an MPE-enable
// parameter (-1, or any other index below 0).
uint32_t lockMask(const std::vector<Param>& params, const ValueCells& cells, int32_t mpeEnabledParam,
                  int32_t lockSwitchA, int32_t lockSwitchB);
bool isLocked(const std::vector<uint8_t>& lockGroups, int32_t index, uint32_t mask);

// Stores a program's values in index order, skipping locked parameters, and
// reports each value that changed. Dispatcher thread.
void applyProgram(const Program& program, const ValueCells& cells, const std::vector<uint8_t>& lockGroups,
                  uint32_t mask, ValueStore& store);

}  // namespace mpc
