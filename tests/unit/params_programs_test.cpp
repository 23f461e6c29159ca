// Program declaration and selection with the exact reports the host receives,
// and the lock groups that protect parameters from programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/headless_host.h"
#include "tests/support/param_fixtures.h"
#include "tests/support/test_effects.h"

using mpc::Param;
using mpc::ParamKind;
using testing_effects::objectOf;
using testing_effects::openTestEffect;
using testing_host::HeadlessHost;
using testing_params::makeParam;
using testing_host::HostCall;

namespace {

// The order must match the addProgram calls in ProgramEffect. The last entry is the number of
// programs and so also the first index out of range.
enum ProgramIndex { kDefaults, kSetAll, kOverride, kShort, kLong, kNumTestPrograms };

// 0 "gain" 0..100 at 50, 1 "steps" Int 0..10 at 0, 2 "on" Bool off, 3 "mode" choice at 0.
class ProgramEffect : public mpc::Plugin {
 public:
  // Parameters come first, because a program given as pairs starts from their defaults and its
  // pairs must name existing parameters. Program values are plain, not normalized.
  ProgramEffect() {
    addParameter(makeParam("gain", ParamKind::Float, 0.0f, 100.0f, 50.0f));
    addParameter(makeParam("steps", ParamKind::Int, 0.0f, 10.0f, 0.0f));
    addParameter(makeParam("on", ParamKind::Bool, 0.0f, 1.0f, 0.0f));
    addParameter(Param("mode", "Mode", {"Latch", "Momentary"}, 0));
    addProgram("Defaults", {});
    addProgram("Set All", {{0, 150.0f}, {1, 7.3f}, {2, 0.5f}, {3, 1.0f}});
    // Index 0 appears twice and the later pair wins, leaving 20.
    addProgram("Override", {{0, 10.0f}, {1, 4.0f}, {0, 20.0f}});
    // Spelling out the vector type passes a bare list of values, kept as given: it is neither
    // padded with defaults nor cut to four when declared.
    addProgram("Short", std::vector<float>{80.0f});
    addProgram("Long", std::vector<float>{10.0f, 1.0f, 1.0f, 1.0f, 99.0f});
  }
  void process(const mpc::BlockContext&) override {}
  // Dispatcher thread, while a program is applied.
  void parameterChanged(int32_t index, float plain) override { changes.emplace_back(index, plain); }

  // Logs each call in order, which shows the plain values the effect sees next to the normalized
  // ones the host gets.
  std::vector<std::pair<int32_t, float>> changes;
};

// Drops the calls made while opening, so a test sees just what its own actions send to the host.
struct ProgramHost : HeadlessHost {
  ProgramHost() : HeadlessHost(&openTestEffect<ProgramEffect>) {
    open();
    clearCalls();
  }
  // The effect must have been opened with this same type for the access to be valid.
  ProgramEffect& fx() { return objectOf<ProgramEffect>(effect()); }
  std::vector<float> values() {
    std::vector<float> out;
    for (int32_t i = 0; i < fx().numParams(); ++i) out.push_back(fx().normalizedValue(i));
    return out;
  }
  // The size check guards the indexing below. Being an ASSERT in a helper, it returns from the
  // helper alone and the calling test carries on.
  void expectValues(const std::vector<float>& expected) {
    const std::vector<float> actual = values();
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6f) << "parameter " << i;
  }
};

// The reports a program selection must produce: one automation report per
// changed cell, in index order, then one display update.
void expectReports(const std::vector<HostCall>& calls, const std::vector<std::pair<int32_t, float>>& automated) {
  // The extra call is the display update that closes each selection, sent even when no cell
  // changed. A wrong count returns here, before calls[i] or back() could read past the end.
  ASSERT_EQ(calls.size(), automated.size() + 1);
  for (std::size_t i = 0; i < automated.size(); ++i) {
    const HostCall& call = calls[i];
    EXPECT_EQ(call.opcode, audioMasterAutomate) << "report " << i;
    EXPECT_EQ(call.index, automated[i].first) << "report " << i;
    EXPECT_EQ(call.value, 0) << "report " << i;
    EXPECT_TRUE(call.ptrIsNull) << "report " << i;
    // The report carries the normalized value, not the plain one.
    EXPECT_NEAR(call.opt, automated[i].second, 1e-6f) << "report " << i;
    EXPECT_FALSE(call.effectIsNull) << "report " << i;
  }
  const HostCall& last = calls.back();
  EXPECT_EQ(last.opcode, audioMasterUpdateDisplay);
  EXPECT_EQ(last.index, 0);
  EXPECT_EQ(last.value, 0);
  EXPECT_TRUE(last.ptrIsNull);
  EXPECT_EQ(last.opt, 0.0f);
  EXPECT_FALSE(last.effectIsNull);
}

}  // namespace

TEST(Programs, DeclarationStartsFromTheDefaults) {
  // Built directly, without a host: declaring programs needs none.
  const ProgramEffect fx;
  ASSERT_EQ(fx.numPrograms(), kNumTestPrograms);
  // Declaration neither clamps nor converts: 150 stays above the gain's max of 100, and 7.3 stays
  // between steps. That happens on selection.
  const std::vector<std::pair<std::string, std::vector<float>>> expected = {
      {"Defaults", {50.0f, 0.0f, 0.0f, 0.0f}},
      {"Set All", {150.0f, 7.3f, 0.5f, 1.0f}},
      {"Override", {20.0f, 4.0f, 0.0f, 0.0f}},
      {"Short", {80.0f}},
      {"Long", {10.0f, 1.0f, 1.0f, 1.0f, 99.0f}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(fx.programs[i].name, expected[i].first);
    EXPECT_EQ(fx.programs[i].values, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(fx.currentProgram, 0);
}

TEST(Programs, IndexOutOfRangeChangesNothing) {
  ProgramHost host;
  host.fx().setProgram(kSetAll);
  // The valid selection set the flag and filled both logs; they are cleared so that the checks
  // below speak for the bad indices alone.
  host.fx().resetPending.store(false);
  host.fx().changes.clear();
  host.clearCalls();
  const std::vector<float> before = host.values();
  // Covers a negative index, the first one past the end and a far one, each through the method and
  // through the host's opcode, which carries the index in the value argument.
  for (const int32_t index : {-1, static_cast<int32_t>(kNumTestPrograms), 1000}) {
    host.fx().setProgram(index);
    host.dispatch(effSetProgram, 0, index);
  }
  EXPECT_EQ(host.fx().currentProgram, kSetAll);
  EXPECT_EQ(host.values(), before);
  EXPECT_TRUE(host.fx().changes.empty());
  EXPECT_FALSE(host.fx().resetPending.load());
  EXPECT_TRUE(host.calls().empty());
}

TEST(Programs, SelectionStoresConvertsAndReportsChangedCells) {
  ProgramHost host;
  host.fx().setProgram(kSetAll);
  EXPECT_EQ(host.fx().currentProgram, kSetAll);
  // 150 clamps to the end, 7.3 stays between steps, 0.5 switches on, choice 1 is the last name.
  host.expectValues({1.0f, 0.73f, 1.0f, 1.0f});
  EXPECT_TRUE(host.fx().resetPending.load());
  // The cells start at 0.5, 0, 0, 0, so all four differ and are reported.
  expectReports(host.calls(), {{0, 1.0f}, {1, 0.73f}, {2, 1.0f}, {3, 1.0f}});
  // The hook gets the value mapped back from the cell: 0.73 is 7.3 plain, which an Int rounds to
  // 7, while the host was told 0.73.
  const std::vector<std::pair<int32_t, float>> changes = {{0, 100.0f}, {1, 7.0f}, {2, 1.0f}, {3, 1.0f}};
  EXPECT_EQ(host.fx().changes, changes);
}

TEST(Programs, UnchangedValuesAreNotReportedButStillStoredAndReset) {
  ProgramHost host;
  host.fx().setProgram(kDefaults);
  // A fresh effect already holds these values, which leaves just the display update.
  expectReports(host.calls(), {});
  EXPECT_TRUE(host.fx().resetPending.load());
  EXPECT_EQ(host.fx().changes.size(), 4u);  // every cell passes through the store
}

TEST(Programs, ReselectingRestoresWhatTheUserChanged) {
  ProgramHost host;
  host.fx().setProgram(kOverride);
  // Moves steps from the program's 0.4 to 0.9 as a host would, without changing the current
  // program.
  host.setParameter(1, 0.9f);
  host.fx().resetPending.store(false);
  host.clearCalls();
  host.fx().setProgram(kOverride);
  // Steps returns to 4 of 10, or 0.4. The gain still holds 0.2 and is not reported, so selecting
  // the current program again is not skipped but compared cell by cell.
  expectReports(host.calls(), {{1, 0.4f}});
  EXPECT_TRUE(host.fx().resetPending.load());
  EXPECT_NEAR(host.fx().normalizedValue(0), 0.2f, 1e-7f);
}

TEST(Programs, ShortProgramsLeaveTheRestAndLongOnesAreCut) {
  ProgramHost host;
  // Starts from values unlike the defaults, so that keeping the rest can be told apart from
  // resetting it: steps must stay 0.73, not fall to 0.
  host.fx().setProgram(kSetAll);
  host.clearCalls();
  host.fx().setProgram(kShort);
  host.expectValues({0.8f, 0.73f, 1.0f, 1.0f});
  expectReports(host.calls(), {{0, 0.8f}});

  host.clearCalls();
  host.fx().setProgram(kLong);
  // 10 of 100 and 1 of 10 both give 0.1; the last two cells already hold 1, and the fifth value,
  // 99, has no cell to go to.
  host.expectValues({0.1f, 0.1f, 1.0f, 1.0f});
  expectReports(host.calls(), {{0, 0.1f}, {1, 0.1f}});
}

TEST(Programs, WithoutACallbackValuesAreStillApplied) {
  // ProgramHost opens with a callback in its constructor, so the plain host is used here.
  HeadlessHost host(&openTestEffect<ProgramEffect>);
  ASSERT_NE(host.open(false), nullptr);
  objectOf<ProgramEffect>(host.effect()).setProgram(kSetAll);
  EXPECT_EQ(host.getParameter(0), 1.0f);
  EXPECT_TRUE(objectOf<ProgramEffect>(host.effect()).resetPending.load());
  EXPECT_TRUE(host.calls().empty());
}

TEST(Programs, AnEffectWithoutProgramsIgnoresSelection) {
  struct NoPrograms : mpc::Plugin {
    NoPrograms() { addParameter(makeParam("gain", ParamKind::Float, 0.0f, 1.0f, 0.5f)); }
    void process(const mpc::BlockContext&) override {}
  };
  HeadlessHost host(&openTestEffect<NoPrograms>);
  ASSERT_NE(host.open(), nullptr);
  host.clearCalls();
  auto& fx = objectOf<NoPrograms>(host.effect());
  // With no programs, even index 0 is out of range, and a refused selection must not request a
  // reset.
  fx.setProgram(0);
  EXPECT_EQ(fx.currentProgram, 0);
  EXPECT_FALSE(fx.resetPending.load());
  EXPECT_TRUE(host.calls().empty());
}

// A pair naming no parameter is the effect's own mistake: caught in debug
// builds, and the pair dropped otherwise without writing outside the table.
TEST(ProgramsDeathTest, PairForAMissingParameterIsRejected) {
  ProgramEffect fx;
  // Without NDEBUG the statement runs in a child process that must die with this message, so fx
  // here stays unchanged. With NDEBUG it runs in this process, which is why the result can be
  // checked below. 4 is the first index past the four parameters.
  EXPECT_DEBUG_DEATH(fx.addProgram("Bad", {{4, 1.0f}, {0, 30.0f}, {-1, 2.0f}}), "program pair names no parameter");
#ifdef NDEBUG
  ASSERT_EQ(fx.numPrograms(), kNumTestPrograms + 1);
  // The valid pair between the two bad ones still counts: gain is 30 and the others keep their
  // defaults.
  EXPECT_EQ(fx.programs.back().values, (std::vector<float>{30.0f, 0.0f, 0.0f, 0.0f}));
#endif
}

namespace {

// 0 "mpe", 1 "lockA", 2 "lockB" switches; 3..6 values from 0 to 1. Parameter 3
// is in group A, 4 in group B, 5 in both, 6 lies beyond the lock-group table.
class LockEffect : public mpc::Plugin {
 public:
  // The MPE switch starts on, since the lock switches have no effect without it.
  LockEffect() {
    addParameter(makeParam("mpe", ParamKind::Bool, 0.0f, 1.0f, 1.0f));
    addParameter(makeParam("lockA", ParamKind::Bool, 0.0f, 1.0f, 0.0f));
    addParameter(makeParam("lockB", ParamKind::Bool, 0.0f, 1.0f, 0.0f));
    for (const char* id : {"p3", "p4", "p5", "p6"}) addParameter(makeParam(id, ParamKind::Float, 0.0f, 1.0f, 0.0f));
    mpeEnabledParam = 0;
    lockSwitchA = 1;
    lockSwitchB = 2;
    // Bit 1 is group A and bit 2 is group B, so 3 means both. Six entries cover parameters 0 to 5
    // and leave 6 without one.
    lockGroups = {0, 0, 0, 1, 2, 3};
    addProgram("Raise", {{3, 1.0f}, {4, 1.0f}, {5, 1.0f}, {6, 1.0f}});
  }
  void process(const mpc::BlockContext&) override {}
};

}  // namespace

TEST(ProgramLocks, LockedGroupsKeepTheirValues) {
  // raised lists the parameters the program may still change; the others among 3 to 6 must stay at
  // 0.
  struct Case {
    const char* what;
    bool lockA;
    bool lockB;
    int32_t mpeEnabledParam;
    uint32_t mask;
    std::vector<int32_t> raised;
  };
  // With switch A on the mask is 1, which holds back 3 (group 1) and 5 (group 3) and lets 4 and 6
  // through. An MPE index of -1 makes the mask 0, whatever the switches say.
  const Case cases[] = {
      {"no switch on", false, false, 0, 0u, {3, 4, 5, 6}},
      {"switch A on", true, false, 0, 1u, {4, 6}},
      {"switch B on", false, true, 0, 2u, {3, 6}},
      {"both on", true, true, 0, 3u, {6}},
      {"both on without an MPE-enable parameter", true, true, -1, 0u, {3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    HeadlessHost host(&openTestEffect<LockEffect>);
    ASSERT_NE(host.open(), nullptr);
    auto& fx = objectOf<LockEffect>(host.effect());
    fx.mpeEnabledParam = c.mpeEnabledParam;
    const float switchA = c.lockA ? 1.0f : 0.0f;
    const float switchB = c.lockB ? 1.0f : 0.0f;
    fx.setParameterPlain(1, switchA);
    fx.setParameterPlain(2, switchB);
    // The program keeps the switches as they are, so only the lock groups decide.
    fx.programs[0].values[1] = switchA;
    // Pairs start from the defaults, so the program would otherwise carry 0 for both switches and
    // change them during the selection.
    fx.programs[0].values[2] = switchB;
    EXPECT_EQ(fx.lockMask(), c.mask) << c.what;
    host.clearCalls();

    fx.setProgram(0);
    std::vector<std::pair<int32_t, float>> automated;
    for (int32_t i = 3; i <= 6; ++i) {
      const bool raised = std::find(c.raised.begin(), c.raised.end(), i) != c.raised.end();
      EXPECT_EQ(fx.normalizedValue(i), raised ? 1.0f : 0.0f) << c.what << ", parameter " << i;
      // Gathered in index order, which is the order the reports must have; a locked parameter must
      // produce no report at all.
      if (raised) automated.emplace_back(i, 1.0f);
    }
    expectReports(host.calls(), automated);
    EXPECT_TRUE(fx.resetPending.load()) << c.what;
  }
}

TEST(ProgramLocks, MaskAndGroupEdges) {
  LockEffect fx;
  fx.setParameterNormalized(1, 1.0f);
  EXPECT_EQ(fx.lockMask(), 1u);
  fx.lockSwitchA = 99;  // names no parameter: that bit stays clear
  EXPECT_EQ(fx.lockMask(), 0u);
  fx.lockSwitchA = 1;
  // A negative index other than -1 also counts as having no MPE parameter, although switch A is on
  // again.
  fx.mpeEnabledParam = -7;
  EXPECT_EQ(fx.lockMask(), 0u);

  // A parameter is locked when its group shares a bit with the mask: group 1 meets mask 1 but not
  // mask 2, and group 3 meets either. Indices outside the table, 6 and -1, are never locked.
  EXPECT_TRUE(fx.isLocked(3, 1u));
  EXPECT_FALSE(fx.isLocked(3, 2u));
  EXPECT_TRUE(fx.isLocked(5, 2u));
  EXPECT_FALSE(fx.isLocked(3, 0u));
  EXPECT_FALSE(fx.isLocked(6, 3u));
  EXPECT_FALSE(fx.isLocked(-1, 3u));
}
