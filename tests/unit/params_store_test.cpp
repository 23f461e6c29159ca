// Parameter registration, the two stores, display texts through the effect's
// hook, and the count check, with small test-only effects.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/param_count.h"
#include "tests/support/headless_host.h"
#include "tests/support/param_fixtures.h"
#include "tests/support/test_effects.h"

using mpc::Param;
using mpc::ParamKind;
using testing_effects::objectOf;
using testing_effects::openTestEffect;
using testing_host::HeadlessHost;
using testing_params::makeParam;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Records parameterChanged; index 0 "gain" 0..100, 1 "steps" Int 0..10,
// 2 "mode" choice, 3 "on" Bool.
class StoreEffect : public mpc::Plugin {
 public:
  // The order of these calls sets the indices that the hook below and the case tables rely on.
  StoreEffect() {
    addParameter(makeParam("gain", ParamKind::Float, 0.0f, 100.0f, 50.0f));
    addParameter(makeParam("steps", ParamKind::Int, 0.0f, 10.0f, 0.0f));
    addParameter(Param("mode", "Mode", {"Latch", "Momentary"}, 0));
    addParameter(makeParam("on", ParamKind::Bool, 0.0f, 1.0f, 0.0f));
  }
  void process(const mpc::BlockContext&) override {}
  // Dispatcher or audio thread, after every store.
  void parameterChanged(int32_t index, float plain) override { changes.emplace_back(index, plain); }
  // Dispatcher thread: index 0 has its own text; index 1 fills text but declines.
  bool formatParameter(int32_t index, float plain, std::string& text) override {
    if (index == 0) {
      text = "gain " + std::to_string(static_cast<int>(plain));
      return true;
    }
    // Writes text and then declines, to show that the caller goes by the return value and not by
    // whether text was filled.
    if (index == 1) text = "ignored";
    return false;
  }

  std::vector<std::pair<int32_t, float>> changes;
};

// Declares Count parameters under the name whose count check the library prints.
template <int Count>
class CountedEffect : public mpc::Plugin {
 public:
  // The name is set before the check because the printed line contains it. The expected count is
  // fixed at 12 while Count varies, so 11 and 13 miss it by one on either side.
  CountedEffect() {
    name = "Kelvane";
    for (int i = 0; i < Count; ++i) addParameter(makeParam("p", ParamKind::Float, 0.0f, 1.0f, 0.5f));
    mpc::checkParameterCount(*this, 12);
  }
  void process(const mpc::BlockContext&) override {}
};

// The check runs in the effect's constructor, so capturing around open() is enough. The capture
// ends before the caller asserts anything, which keeps test output out of the compared text.
std::string stderrWhileOpening(HeadlessHost& host) {
  testing::internal::CaptureStderr();
  host.open();
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(ParamRegistration, IndicesTablesAndOwnCopies) {
  struct Effect : mpc::Plugin {
    void process(const mpc::BlockContext&) override {}
  } fx;
  Param descriptor("first", "First", {"a", "b"}, 1);
  EXPECT_EQ(fx.addParameter(descriptor), 0);
  // Altering the caller's descriptor after registration must not reach the effect, which holds its
  // own copy, including the list of names.
  descriptor.id = "changed";
  descriptor.choices[0] = "changed";
  descriptor.defaultValue = 0.0f;
  EXPECT_EQ(fx.addParameter(makeParam("second", ParamKind::Float, 0.0f, 10.0f, 5.0f)), 1);
  EXPECT_EQ(fx.addParameter(makeParam("third", ParamKind::Bool, 0.0f, 1.0f, 1.0f)), 2);

  // Descriptors and cells are parallel tables with one entry each per parameter; their sizes are
  // asserted before they are indexed.
  ASSERT_EQ(fx.params.size(), 3u);
  ASSERT_EQ(fx.paramValues.size(), 3u);
  EXPECT_EQ(fx.params[0].id, "first");
  EXPECT_EQ(fx.params[0].choices, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fx.params[0].defaultValue, 1.0f);
  EXPECT_EQ(fx.params[1].id, "second");
  EXPECT_EQ(fx.params[2].id, "third");
  EXPECT_EQ(fx.normalizedValue(0), 1.0f);
  EXPECT_EQ(fx.normalizedValue(1), 0.5f);
  EXPECT_EQ(fx.normalizedValue(2), 1.0f);
}

TEST(ParamRegistration, CellsStartAtTheNormalizedDefault) {
  struct Case {
    const char* what;
    Param param;
    float normalized;
    float tolerance;
  };
  // The cell is the default passed through toNormalized: ln(20/5) / ln(3000/5) = 0.21671 on the
  // log curve, against 15/2995 = 0.0050083 on the linear one. A default of 150 in 0..100 is
  // clamped to 1, and a NaN default must leave 0 rather than a NaN in the cell.
  const Case cases[] = {
      {"log 5..3000 at 20", makeParam("a", ParamKind::Float, 5.0f, 3000.0f, 20.0f, true), 0.21671f, 1e-5f},
      {"linear 5..3000 at 20", makeParam("a", ParamKind::Float, 5.0f, 3000.0f, 20.0f), 0.0050083f, 1e-7f},
      {"default above the range", makeParam("a", ParamKind::Float, 0.0f, 100.0f, 150.0f), 1.0f, 0.0f},
      {"choice default 0", Param("m", "M", {"Latch", "Momentary"}, 0), 0.0f, 0.0f},
      {"choice default 1", Param("m", "M", {"Latch", "Momentary"}, 1), 1.0f, 0.0f},
      {"bool default 0.5", makeParam("b", ParamKind::Bool, 0.0f, 1.0f, 0.5f), 1.0f, 0.0f},
      {"NaN default", makeParam("n", ParamKind::Float, 0.0f, 1.0f, kNaN), 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    struct Effect : mpc::Plugin {
      void process(const mpc::BlockContext&) override {}
    } fx;
    fx.addParameter(c.param);
    EXPECT_NEAR(fx.normalizedValue(0), c.normalized, c.tolerance) << c.what;
  }
}

TEST(ParamRegistration, DeclaringReportsNothing) {
  HeadlessHost host(&openTestEffect<StoreEffect>);
  ASSERT_NE(host.open(), nullptr);
  EXPECT_TRUE(objectOf<StoreEffect>(host.effect()).changes.empty());
  ASSERT_EQ(host.calls().size(), 1u);  // only the version request of creation
  EXPECT_EQ(host.calls()[0].opcode, audioMasterVersion);
}

TEST(ParamStores, StoreClampAndReportThePlainValue) {
  // Chooses which of the two setters a case calls.
  enum Store { Normalized, Plain };
  // stored is the normalized cell afterwards; reported is the plain value handed to
  // parameterChanged.
  struct Case {
    const char* what;
    Store store;
    int32_t index;
    float value;
    float stored;
    float reported;
  };
  // The report is worked out from the stored cell, not from the caller's value: plain 500 is
  // stored as 1 and reported as 100, and plain 7.3 is stored as 0.73 and reported as 7. A cell of
  // a stepped kind keeps its fraction, so 0.26 stays while 2.6 is reported as 3.
  const Case cases[] = {
      {"normalized inside", Normalized, 0, 0.25f, 0.25f, 25.0f},
      {"normalized above 1", Normalized, 0, 1.5f, 1.0f, 100.0f},
      {"normalized below 0", Normalized, 0, -0.5f, 0.0f, 0.0f},
      {"normalized +inf", Normalized, 0, kInf, 1.0f, 100.0f},
      {"normalized -inf", Normalized, 0, -kInf, 0.0f, 0.0f},
      {"normalized on a step kind", Normalized, 1, 0.26f, 0.26f, 3.0f},
      {"plain int between steps", Plain, 1, 7.3f, 0.73f, 7.0f},
      {"plain above the range", Plain, 0, 500.0f, 1.0f, 100.0f},
      {"plain +inf", Plain, 0, kInf, 1.0f, 100.0f},
      {"plain -inf", Plain, 0, -kInf, 0.0f, 0.0f},
      {"plain choice", Plain, 2, 1.0f, 1.0f, 1.0f},
      {"plain choice -inf", Plain, 2, -kInf, 0.0f, 0.0f},
      {"plain bool at half", Plain, 3, 0.5f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    // A new effect for each case, so its log holds that one store.
    StoreEffect fx;
    if (c.store == Normalized) {
      fx.setParameterNormalized(c.index, c.value);
    } else {
      fx.setParameterPlain(c.index, c.value);
    }
    EXPECT_NEAR(fx.normalizedValue(c.index), c.stored, 1e-6f) << c.what;
    ASSERT_EQ(fx.changes.size(), 1u) << c.what;
    EXPECT_EQ(fx.changes[0].first, c.index) << c.what;
    // The hook and a later plainValue call must agree exactly, or the effect and its display could
    // work with different values.
    EXPECT_EQ(fx.changes[0].second, fx.plainValue(c.index)) << c.what;
    EXPECT_EQ(fx.changes[0].second, c.reported) << c.what;
  }
}

// A NaN cell would poison the signal path until a reset, so a NaN changes nothing.
TEST(ParamStores, IgnoreNaNAndIndicesOutOfRange) {
  StoreEffect fx;
  const std::vector<float> before = {fx.normalizedValue(0), fx.normalizedValue(1), fx.normalizedValue(2),
                                     fx.normalizedValue(3)};
  for (int32_t index = 0; index < fx.numParams(); ++index) {
    fx.setParameterNormalized(index, kNaN);
    fx.setParameterPlain(index, kNaN);
    // The negated NaN differs in its sign bit and must be caught as well.
    fx.setParameterNormalized(index, -kNaN);
    fx.setParameterPlain(index, -kNaN);
  }
  // 4 is the first index past the end; the far values on both sides must not reach the table
  // either.
  for (const int32_t index : {-1, 4, 1000, std::numeric_limits<int32_t>::min()}) {
    fx.setParameterNormalized(index, 0.5f);
    fx.setParameterPlain(index, 0.5f);
  }
  EXPECT_TRUE(fx.changes.empty());
  for (int32_t index = 0; index < fx.numParams(); ++index) {
    EXPECT_EQ(fx.normalizedValue(index), before[static_cast<std::size_t>(index)]) << index;
  }
}

TEST(ParamStores, NaNThroughTheHostsSetParameterIsIgnored) {
  HeadlessHost host(&openTestEffect<StoreEffect>);
  ASSERT_NE(host.open(), nullptr);
  host.setParameter(0, kNaN);
  // 0.5 is the gain's default, 50 of 0..100. Infinity, tried next, is not refused like NaN but
  // clamped to 1.
  EXPECT_EQ(host.getParameter(0), 0.5f);
  EXPECT_TRUE(objectOf<StoreEffect>(host.effect()).changes.empty());
  host.setParameter(0, kInf);
  EXPECT_EQ(host.getParameter(0), 1.0f);
  EXPECT_EQ(host.calls().size(), 1u);  // the stores report nothing to the host
}

TEST(ParamText, DisplayUsesTheCurrentValueAndTheEffectsHook) {
  StoreEffect fx;
  fx.setParameterNormalized(0, 0.421f);
  // The cell holds 42.1 plain, and the hook's cast to int drops the fraction.
  EXPECT_EQ(fx.getParameterDisplay(0), "gain 42");
  fx.setParameterPlain(1, 7.3f);
  EXPECT_EQ(fx.getParameterDisplay(1), "7");  // the declined text is not used
  EXPECT_EQ(fx.getParameterDisplay(2), "Latch");
  // The middle of two names rounds up to the second, although the cell itself stays at 0.5.
  fx.setParameterNormalized(2, 0.5f);
  EXPECT_EQ(fx.getParameterDisplay(2), "Momentary");
  EXPECT_EQ(fx.getParameterDisplay(3), "Off");
  fx.setParameterPlain(3, 0.5f);
  EXPECT_EQ(fx.getParameterDisplay(3), "On");
}

TEST(ParamCount, MismatchPrintsOneLineAndTheInstanceStillWorks) {
  {
    HeadlessHost host(&openTestEffect<CountedEffect<11>>);
    EXPECT_EQ(stderrWhileOpening(host), "[plugin] Kelvane: parameter count mismatch\n");
    ASSERT_NE(host.effect(), nullptr);
    EXPECT_EQ(host.effect()->numParams, 11);
    // Index 10 is the last of the eleven; a mismatch prints a line but must not limit access to
    // any declared parameter.
    host.setParameter(10, 0.25f);
    EXPECT_EQ(host.getParameter(10), 0.25f);
  }
  {
    HeadlessHost host(&openTestEffect<CountedEffect<13>>);
    EXPECT_EQ(stderrWhileOpening(host), "[plugin] Kelvane: parameter count mismatch\n");
    ASSERT_NE(host.effect(), nullptr);
    EXPECT_EQ(host.effect()->numParams, 13);
    // One parameter too many must work as well: index 12 lies beyond the expected twelve.
    host.setParameter(12, 0.75f);
    EXPECT_EQ(host.getParameter(12), 0.75f);
  }
  {
    HeadlessHost host(&openTestEffect<CountedEffect<12>>);
    // A matching count must print nothing at all.
    EXPECT_EQ(stderrWhileOpening(host), "");
    ASSERT_NE(host.effect(), nullptr);
    EXPECT_EQ(host.effect()->numParams, 12);
  }
}
