// The constants of tanh's e^u - 1 (float_math.cpp), for the vector kernels
// that compute the same operations lane by lane. Constants only.
#pragma once

#include <cstdint>

namespace mpc::math::tanh_constants {

constexpr float kLn2Hi = 6.9313812256e-01f;  // 0x3f317180
constexpr float kLn2Lo = 9.0580006145e-06f;  // 0x3717f7d1
constexpr float kInvLn2 = 1.4426950216e+00f;  // 0x3fb8aa3b
constexpr float kQ1 = -3.3333335072e-02f;    // 0xbd088889
constexpr float kQ2 = 1.5873016091e-03f;     // 0x3ad00d01
constexpr float kQ3 = -7.9365076090e-05f;    // 0xb8a670cd
constexpr float kQ4 = 4.0082177293e-06f;     // 0x36867e54
constexpr float kQ5 = -2.0109921195e-07f;    // 0xb457edbb
constexpr uint32_t kHalfLn2Bits = 0x3eb17218u;       // ln 2 / 2
constexpr uint32_t kOneAndHalfLn2Bits = 0x3f851592u;  // 1.5 ln 2
constexpr uint32_t kNegligibleBits = 0x33000000u;     // 2^-25: e^u - 1 rounds to u
constexpr uint32_t kSaturatedBits = 0x41b00000u;  // 22: tanh rounds to 1
constexpr uint32_t kTinyBits = 0x24000000u;       // 2^-55: tanh rounds to x

}  // namespace mpc::math::tanh_constants
