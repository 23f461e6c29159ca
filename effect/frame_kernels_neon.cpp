// The NEON kernel set: every kernel template over the NEON wrapper, four
// frames per register, what is left of a chunk at width 1. This file alone is
// built for NEON (effect/CMakeLists.txt); everything it includes is
// templates over wrappers of its own, records and constants, so no NEON code
// can stand in for baseline code.
#include "effect/frame_kernels.h"
#include "effect/simd/lanes_neon.h"

namespace kelvane {
namespace {

constexpr FrameKernels kNeon{"neon", historyKernels<simd::Neon>(), loopKernels<simd::Neon>(),
                             pitchKernels<simd::Neon>(), chainKernels<simd::Neon>()};

}  // namespace

const FrameKernels& neonKernelTable() { return kNeon; }

}  // namespace kelvane
