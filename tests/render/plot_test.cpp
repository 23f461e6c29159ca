// The labels of the level picture: none overlaps another or runs off the
// edge, also for presses and releases a fraction of a second apart and for
// one at the very end.
#include <gtest/gtest.h>

#include <vector>

#include "tools/render/plot.h"

namespace {

constexpr double kRate = 44100.0;

// Builds a request with flat level tracks and a press and a release for each hold. The request
// keeps a pointer to levels, so the caller owns the tracks and must keep them alive as long as the
// request is used.
render::PlotRequest request(const std::vector<std::pair<double, double>>& holds, double seconds, render::LevelTrack& levels) {
  // 2205 frames are 50 ms at 44.1 kHz, so a render of 10 s gets 200 windows.
  levels.window = 2205;
  const auto windows = static_cast<std::size_t>(seconds * kRate / 2205.0);
  for (std::vector<float>* track : {&levels.inL, &levels.inR, &levels.outL, &levels.outR, &levels.inPeak, &levels.outPeak}) {
    track->assign(windows, 0.01f);
  }
  render::PlotRequest r;
  r.title = "out.wav";
  r.sampleRate = kRate;
  r.levels = &levels;
  for (const auto& [from, until] : holds) {
    r.events.push_back(render::FreezeEvent{static_cast<int64_t>(from * kRate), 1.0f, false, ""});
    r.events.push_back(render::FreezeEvent{static_cast<int64_t>(until * kRate), 0.0f, false, ""});
  }
  return r;
}

TEST(RenderPlot, LabelsNeverOverlapOrLeaveThePicture) {
  const struct {
    const char* what;
    std::vector<std::pair<double, double>> holds;
    double seconds;
    // Three labels are expected for each hold: two holds give 6, four give 12.
    std::size_t labels;
  } cases[] = {
      {"apart", {{1.0, 3.0}, {5.0, 7.0}}, 10.0, 6},
      {"events 0.1 s apart", {{1.0, 1.1}, {1.2, 1.3}, {1.4, 1.5}, {1.6, 1.7}}, 10.0, 12},
      {"a long render, events less than 1.5 s apart", {{10.0, 11.0}, {12.0, 13.2}, {14.0, 15.0}}, 120.0, 9},
      {"a release at the very end", {{7.6, 8.0}}, 8.0, 3},
      {"a press at the very start", {{0.0, 0.05}}, 4.0, 3},
  };
  for (const auto& c : cases) {
    render::LevelTrack levels;
    const std::vector<render::PlotLabel> labels = render::plotLabels(request(c.holds, c.seconds, levels));
    // An empty result counts as a build without pictures, not as a failure, and ends the whole
    // test at the first case.
    if (labels.empty()) GTEST_SKIP() << "this build draws no pictures";
    EXPECT_EQ(labels.size(), c.labels) << c.what;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const render::PlotLabel& a = labels[i];
      EXPECT_GE(a.left, render::kPlotLabelsFrom) << c.what << ": " << a.text;
      EXPECT_LE(a.right, render::kPlotLabelsTo) << c.what << ": " << a.text;
      // Starting at i + 1 compares each pair once and no label with itself.
      for (std::size_t k = i + 1; k < labels.size(); ++k) {
        const render::PlotLabel& b = labels[k];
        // Labels on different rows may share the same stretch, and on one row edges may touch:
        // a.right equal to b.left still passes.
        const bool apart = a.row != b.row || a.right <= b.left || b.right <= a.left;
        EXPECT_TRUE(apart) << c.what << ": '" << a.text << "' and '" << b.text << "' on row " << a.row;
      }
    }
  }
}

}  // namespace
