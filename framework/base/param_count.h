// The check an effect makes once it has declared all of its parameters.
#pragma once

#include <cstdint>

namespace mpc {

class Plugin;

// Constructor only. Logs "<effect name>: parameter count mismatch" when the
// number of declared parameters is not the expected one; construction goes on
// either way. Returns whether the count matched.
bool checkParameterCount(const Plugin& plugin, int32_t expected);

}  // namespace mpc
