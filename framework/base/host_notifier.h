// What the base object tells its host of its own accord: a value it changed
// itself (a program, MPE settings) and a display to refresh. Each binding
// installs its own; without one, nothing is told.
#pragma once

#include <cstdint>

namespace mpc {

class HostNotifier {
 public:
  virtual ~HostNotifier() = default;
  // Dispatcher thread, once per value changed, after it is stored.
  virtual void parameterChanged(int32_t index, float normalized) = 0;
  // Dispatcher thread, after a program change.
  virtual void displayChanged() = 0;
};

}  // namespace mpc
