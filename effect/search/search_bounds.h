// What the fast searches share: the rounding allowances that bound how far a
// float pass can be from the exact float64 sums, the one radius formula, and
// the bound loops that every kernel set compiles (see float_search.h).
//
// Every product of two floats is exact in float64, so the exact sums and any
// other float64 sum of the same products differ only by summation rounding.
// Each allowance is at least twice the textbook bound for its sum.
#pragma once

#include <cmath>
#include <cstdint>

namespace kelvane {

constexpr double kFloatUnit = 0x1p-24;
constexpr double kDoubleUnit = 0x1p-53;
// Float products and sums that flush to zero or go subnormal lose up to this
// much each, whatever their size; scaled by the largest magnitude it also
// covers inputs that are themselves flushed.
constexpr double kFlushLoss = 0x1p-122;
constexpr double kScoreSlack = 0x1p-40;  // the divisions and roots of the bounds themselves

// The allowance of a float64 sum of count products.
static constexpr double pairSumError(int32_t count) { return 2.0 * (count + 2) * kDoubleUnit; }

// x, or 0 for a rounding below 0; without a branch.
static inline double nonNegative(double x) { return (x + std::fabs(x)) * 0.5; }

// How far the exact score can be from score = cross / D, where D is the
// denominator from the energy at hand, inverse = 1 / D, and d (slack
// included) the largest relative difference between D and the exact
// denominator: |exact - score| <= (crossError / D + |score| d) / (1 - d) while
// d < 1, and by Cauchy-Schwarz crossError / D is at most crossScale (1 + d) +
// flushLoss / D. For d of 1 or more the radius is infinite; a non-finite score
// gives a NaN or infinite radius, which the selections take as unknown.
// Without branches, so that the loops over it vectorize.
static inline double boundRadius(double score, double d, double inverse, double crossScale, double flushLoss) {
  const double room = 1.0 - d;
  const double growth = 1.0 / nonNegative(room);  // 1 / (1 - d), or infinity
  return (crossScale * (1.0 + d) + flushLoss * inverse + std::fabs(score) * d) * growth * (1.0 + kScoreSlack) +
         std::fabs(score) * kScoreSlack;
}

// The bound loops, compiled into every kernel set. Everything in this header
// is static: each translation unit keeps its own copy, built with its own
// instruction set, so that no copy built for wider vectors can stand in for
// the baseline's.
//
// Loop search: score = cross / sqrt(energyFloor + energy). With the exact
// energy within energyError of energy and the exact sum of the same squares
// within its sum error of that, the exact score lies in [lower, upper]; lower
// is written over cross.
static inline void loopScoreBounds(double* cross, const double* energy, const double* energyError, double* upper,
                                   int32_t count, double energyFloor, double sumError, double crossScale,
                                   double flushLoss) {
  for (int32_t i = 0; i < count; ++i) {
    const double inverse = 1.0 / std::sqrt(energyFloor + nonNegative(energy[i]));
    const double score = cross[i] * inverse;
    const double d = (sumError * (std::fabs(energy[i]) + energyError[i]) + energyError[i]) * (inverse * inverse) +
                     kScoreSlack;
    const double radius = boundRadius(score, d, inverse, crossScale, flushLoss);
    cross[i] = score - radius;
    upper[i] = score + radius;
  }
}

// Splice search: corr = cross / sqrt(correlationFloor + refEnergy
// (energyFloor + energy)), one energyError for every candidate. Conversion to
// float32 and the float32 penalty add are monotonic, so the float32 score
// lies between the bounds converted and added the same way.
static inline void correlationBounds(const double* cross, const double* energy, const float* penalty, float* lower,
                                     float* upper, int32_t count, double energyError, double refEnergy,
                                     double correlationFloor, double energyFloor, double sumError,
                                     double crossScale, double flushLoss) {
  for (int32_t q = 0; q < count; ++q) {
    const double inverse = 1.0 / std::sqrt(correlationFloor + refEnergy * (energyFloor + nonNegative(energy[q])));
    const double corr = cross[q] * inverse;
    const double d =
        refEnergy * (sumError * (std::fabs(energy[q]) + energyError) + energyError) * (inverse * inverse) +
        kScoreSlack;
    const double radius = boundRadius(corr, d, inverse, crossScale, flushLoss);
    lower[q] = static_cast<float>(corr - radius) + penalty[q];
    upper[q] = static_cast<float>(corr + radius) + penalty[q];
  }
}

}  // namespace kelvane
