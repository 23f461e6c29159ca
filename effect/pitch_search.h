// Constants of the pitch voices' splice search, shared by its literal
// evaluation (PitchVoice::bestOffset) and its fast one (fastBestOffset, in
// pitch_search.cpp).
#pragma once

#include <cstdint>
#include <cstdlib>

namespace kelvane {

constexpr int32_t kCompareStep = 2;
constexpr int32_t kSearchRadius = 340;
constexpr int32_t kSearchStep = 2;
constexpr int32_t kSearchCandidates = 2 * kSearchRadius / kSearchStep + 1;  // 341
constexpr int32_t kCandidateMargin = 8;  // beyond the comparison length behind the input
constexpr int32_t kMaxCandidateDelay = 7592;  // away from the oldest part of the line
constexpr float kInitialBestScore = -2.0f;
constexpr float kDistancePenalty = -0.02f;  // at the widest offset; prefers the nominal jump
constexpr double kCandidateEnergyFloor = 1e-9;
constexpr double kCorrelationFloor = 1e-12;
// Longer comparisons (never made by the two voices) go to the literal search.
constexpr int32_t kMaxComparePairs = 400;

inline float distancePenalty(int32_t k) {
  return static_cast<float>(std::abs(k)) * kDistancePenalty / static_cast<float>(kSearchRadius);
}

}  // namespace kelvane
