#include "framework/host/plugin.h"

namespace mpc {

intptr_t Plugin::describePlugin(intptr_t, void*) { return 0; }

}  // namespace mpc
