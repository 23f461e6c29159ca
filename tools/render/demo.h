// The built-in phrase of --demo: a strummed, plucked chord whose decay is
// frozen, a second chord played over the held sound, then the release.
#pragma once

#include <vector>

namespace render {

struct DemoPhrase {
  std::vector<float> left;
  std::vector<float> right;
  double sampleRate;
};

DemoPhrase makeDemoPhrase();

// Shimmer and sub together; a shorter release than the program's keeps the
// demo's tail to a listenable length.
constexpr const char* kDemoProgram = "Octave Choir";
constexpr const char* kDemoRelease = "1500";
// Pressed while the first chord decays, released after the second one.
constexpr double kDemoFreezeAt = 0.6;
constexpr double kDemoFreezeUntil = 4.2;

}  // namespace render
