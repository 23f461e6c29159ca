// The baseline kernel set: on x86-64 over SSE, on ARM over the scalar
// wrapper (VFPv3-D16, which every hard-float core has), and the choice of set.
#include "effect/frame_kernels.h"

#include "effect/simd/processor.h"
#if defined(__SSE2__)
#include "effect/simd/lanes_sse.h"
#endif

namespace kelvane {
namespace {

#if defined(__SSE2__)
using BaselineLanes = simd::Sse;
#else
using BaselineLanes = simd::Scalar;
#endif

constexpr FrameKernels kBaseline{"baseline", historyKernels<BaselineLanes>(), loopKernels<BaselineLanes>(),
                                 pitchKernels<BaselineLanes>(), chainKernels<BaselineLanes>()};

#if defined(__arm__) || defined(__aarch64__)
// Chosen once when the library loads; the processor does not change.
const FrameKernels* const kNeon = processorHasNeon() ? &neonKernelTable() : nullptr;
#else
const FrameKernels* const kNeon = nullptr;
#endif

}  // namespace

const FrameKernels& baselineFrameKernels() { return kBaseline; }

const FrameKernels* neonFrameKernels() { return kNeon; }

const FrameKernels& frameKernelsFor(bool flushToZero) { return kNeon != nullptr && flushToZero ? *kNeon : kBaseline; }

}  // namespace kelvane
