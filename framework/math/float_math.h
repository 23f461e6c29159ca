// Float functions whose C-library results differ between the targets: the
// same operations, in the same order, on every target (no fused
// multiply-add), so that x86_64, armhf and arm64 give the same bits. Each one
// reproduces what Debian 12's x86_64 and armhf libraries return, bit for bit,
// over the arguments the effect passes; the tests compare them over all of
// those. (The x86_64 library's e^x takes a path with FMA where the processor
// has it, which rounds one of those arguments, -0x1.f8cbb2p+5, differently;
// this one gives what the path without FMA, armhf and arm64 give.) The other
// functions the effect calls (powf, logf, sinf, cosf, sqrtf, roundf,
// lroundf) already agree on every target and stay the C library's.
#pragma once

namespace mpc::math {

// tanh(x). Any thread; no allocation, no errno.
float tanh(float x);

// tanh(x) for 2^-55 <= x < 22, where tanh computes: its operations without
// its tests for the other arguments, for a caller that knows the range.
// Any thread.
float tanhPositive(float x);

// e^x. Any thread; no allocation, no errno.
float exp(float x);

}  // namespace mpc::math
