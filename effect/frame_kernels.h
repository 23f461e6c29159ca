// The frame loop's kernels, one set per instruction set: each block's kernel
// templates (voices/, filter/, mix/, chain_kernels.h) instantiated over a
// vector wrapper (simd/), the baseline set in frame_kernels.cpp, the NEON set
// in frame_kernels_neon.cpp, the only unit built for NEON. The NEON set is
// chosen once, when the library loads, where the processor has NEON; every
// set gives the baseline's bits, as each lane does the baseline's float32
// operations in its order. NEON flushes subnormal numbers to zero, which the
// baseline does only while the block runs in flush-to-zero mode, so the
// frame loop takes the NEON set only then (frameKernelsFor).
//
// Declarations and plain records only, so that the NEON unit shares no
// inline code with the rest of the library.
#pragma once

#include <cstdint>

#include "effect/chain_kernels.h"
#include "effect/voices/history_kernels.h"
#include "effect/voices/loop_kernels.h"
#include "effect/voices/pitch_kernels.h"

namespace kelvane {

struct FrameKernels {
  const char* name;
  HistoryKernels history;  // the input stage (voices/history_kernels.h)
  LoopKernels loop;  // the loop voices (voices/loop_kernels.h)
  PitchKernels pitch;  // the pitch voices (voices/pitch_kernels.h)
  ChainKernels chain;  // the wet path and the idle chunk (chain_kernels.h)
};

const FrameKernels& baselineFrameKernels();
// The NEON set where the processor has NEON, else null (always on x86).
const FrameKernels* neonFrameKernels();
#if defined(__arm__) || defined(__aarch64__)
// The NEON set itself, for processors with NEON only.
const FrameKernels& neonKernelTable();
#endif
// Audio thread, once per block: the set for this block; flushToZero tells
// whether the block runs with subnormals flushed (NEON needs that to agree;
// simd/processor.h).
const FrameKernels& frameKernelsFor(bool flushToZero);

}  // namespace kelvane
