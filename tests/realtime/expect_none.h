// The one expectation of the real-time tests: nothing counted.
#pragma once

#include <gtest/gtest.h>

#include "tests/realtime/allocation_counter.h"

namespace realtime {

inline void expectNone(const Counts& c, const char* what) {
  EXPECT_EQ(c.allocations, 0u) << what;
  EXPECT_EQ(c.frees, 0u) << what;
  EXPECT_EQ(c.locks, 0u) << what;
}

}  // namespace realtime
