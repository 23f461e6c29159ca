// Parameters and programs as a host sees them through kelvane.so: names,
// labels, value texts, typed values, program selection and its reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/headless_host.h"
#include "tests/support/locale_fixture.h"

using testing_host::HeadlessHost;
using testing_host::HostCall;

namespace {

// Reads parameters and programs back as names, labels and display texts, and follows how set
// values, typed values and program selection change them. kProgramTexts is the shared table:
// expectDisplays compares one of its rows with the open effect, and row 0 doubles as the defaults.
// OpenHost drops the calls made while opening, so the recorded list holds only what a test caused.
// Set and typed values must leave that list empty, while selecting a valid program fills it with
// the changed values and a display update.
constexpr int32_t kNumParams = 12;
constexpr int32_t kLevel = 2, kFadeIn = 4, kRelease = 5, kWidth = 9, kOut = 11;

struct OpenHost : HeadlessHost {
  OpenHost() {
    open();
    clearCalls();
  }
  std::string programName() { return text(effGetProgramName); }
};

// Each program's values, in index order, as the host displays them.
const std::pair<const char*, std::vector<const char*>> kProgramTexts[] = {
    {"Freeze Pedal", {"Latch", "Off", "85", "100", "20", "700", "12000", "0", "0", "60", "0", "0.0"}},
    {"Endless Pad", {"Latch", "Off", "90", "100", "120", "2500", "12000", "0", "0", "80", "0", "0.0"}},
    {"Shimmer Cloud", {"Latch", "Off", "85", "100", "200", "3000", "7000", "55", "0", "90", "0", "0.0"}},
    {"Deep Sub Hold", {"Latch", "Off", "85", "100", "20", "1500", "2200", "0", "70", "30", "0", "0.0"}},
    {"Octave Choir", {"Latch", "Off", "85", "100", "250", "3500", "6500", "45", "45", "100", "0", "0.0"}},
    {"Stutter Hold", {"Momentary", "Off", "85", "100", "8", "120", "12000", "0", "0", "40", "0", "0.0"}},
    {"Play Over It", {"Latch", "Off", "75", "100", "20", "1200", "5200", "0", "0", "60", "0", "0.0"}},
    {"Replace Dry", {"Latch", "Off", "95", "100", "60", "1800", "12000", "0", "0", "60", "100", "0.0"}},
    {"Dark Drone", {"Latch", "Off", "85", "100", "400", "5000", "1400", "0", "60", "60", "60", "0.0"}},
    {"Bright Wash", {"Latch", "Off", "85", "100", "300", "4000", "12000", "70", "0", "100", "0", "0.0"}},
};

// Needs one text per parameter, in index order. The last argument names the row in a failure, as
// several rows pass through here.
void expectDisplays(OpenHost& host, const std::vector<const char*>& texts, const char* what) {
  for (int32_t i = 0; i < kNumParams; ++i) {
    EXPECT_EQ(host.paramDisplay(i), texts[static_cast<std::size_t>(i)]) << what << ", parameter " << i;
  }
}

}  // namespace

TEST(HostParams, NamesLabelsAndDefaultTexts) {
  OpenHost host;
  const char* names[] = {"Mode", "Freeze", "Level", "Dry", "Fade In", "Release",
                         "Filter", "Shimmer", "Sub", "Width", "Dry Duck", "Output"};
  const char* labels[] = {"", "", "%", "%", "ms", "ms", "Hz", "%", "%", "%", "%", "dB"};
  for (int32_t i = 0; i < kNumParams; ++i) {
    EXPECT_EQ(host.paramName(i), names[i]);
    EXPECT_EQ(host.paramLabel(i), labels[i]);
  }
  expectDisplays(host, kProgramTexts[0].second, "defaults");
  EXPECT_EQ(host.dispatch(effGetProgram), 0);
  EXPECT_EQ(host.programName(), "Freeze Pedal");
  EXPECT_TRUE(host.calls().empty());
}

TEST(HostParams, DisplayOfSetValues) {
  struct Case {
    int32_t index;
    float normalized;
    const char* text;
  };
  // Output spans 36 dB from -24, so 0.5 gives -6.0, and 0.6666 gives about -0.002, which must
  // print as "0.0" without a minus sign. Filter is not linear: half way between 150 and 12000 is
  // their geometric mean, about 1342. Mode and Freeze switch at exactly 0.5, and 1.5 is held at
  // 1.0.
  const Case cases[] = {
      {0, 0.5f, "Momentary"}, {0, 0.49f, "Latch"}, {1, 0.5f, "On"},     {1, 0.49f, "Off"},
      {6, 0.5f, "1342"},      {6, 0.0f, "150"},    {4, 1.0f, "3000"},   {kOut, 0.0f, "-24.0"},
      {kOut, 1.0f, "12.0"},   {kOut, 0.5f, "-6.0"}, {kOut, 0.6666f, "0.0"}, {kLevel, 0.004f, "0"},
      {kLevel, 0.556f, "56"}, {kLevel, 1.5f, "100"},
  };
  OpenHost host;
  for (const Case& c : cases) {
    host.setParameter(c.index, c.normalized);
    EXPECT_EQ(host.paramDisplay(c.index), c.text) << "parameter " << c.index << " at " << c.normalized;
  }
  EXPECT_TRUE(host.calls().empty());
}

TEST(HostParams, TypedValuesAreStoredWithoutReports) {
  OpenHost host;
  ASSERT_TRUE(host.typeValue(kLevel, "500"));
  // 500 lies above the range of 0 to 100, so it is accepted and stored as the maximum, not
  // refused.
  EXPECT_EQ(host.getParameter(kLevel), 1.0f);
  EXPECT_EQ(host.paramDisplay(kLevel), "100");
  ASSERT_TRUE(host.typeValue(kOut, "-2.5"));
  EXPECT_EQ(host.paramDisplay(kOut), "-2.5");
  ASSERT_TRUE(host.typeValue(1, "on"));
  EXPECT_EQ(host.paramDisplay(1), "On");
  ASSERT_TRUE(host.typeValue(0, "Momentary"));
  EXPECT_EQ(host.getParameter(0), 1.0f);
  EXPECT_FALSE(host.typeValue(kOut, "nan"));
  // The refused "nan" must leave the value typed earlier in place.
  EXPECT_EQ(host.paramDisplay(kOut), "-2.5");
  EXPECT_TRUE(host.calls().empty());
}

TEST(HostPrograms, EveryProgramShowsItsValues) {
  OpenHost host;
  // Runs downwards so that program 0, already selected after opening, is chosen last and has to
  // undo program 1. Each step also starts from another program's values, so a value left behind
  // would show.
  for (int32_t program = 9; program >= 0; --program) {
    host.dispatch(effSetProgram, 0, program);
    const auto& expected = kProgramTexts[program];
    EXPECT_EQ(host.dispatch(effGetProgram), program);
    EXPECT_EQ(host.programName(), expected.first);
    expectDisplays(host, expected.second, expected.first);
  }
}

TEST(HostPrograms, SelectionReportsChangedValuesInIndexOrder) {
  OpenHost host;
  // Read before any selection, so the return to program 0 can be checked for exactly the same
  // values.
  const float defaults[] = {host.getParameter(kLevel), host.getParameter(kFadeIn), host.getParameter(kRelease),
                            host.getParameter(kWidth)};
  host.dispatch(effSetProgram, 0, 1);  // Endless Pad
  EXPECT_NEAR(host.getParameter(kRelease), 0.81713f, 1e-5f);
  const int32_t changed[] = {kLevel, kFadeIn, kRelease, kWidth};
  // Expects the four changed values in index order and then the display update, five calls in all.
  // Each reported value must equal both the one passed in and the one the effect holds now.
  auto expectReports = [&](const float* values) {
    const std::vector<HostCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 5u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(calls[i].opcode, audioMasterAutomate);
      EXPECT_EQ(calls[i].index, changed[i]);
      EXPECT_EQ(calls[i].value, 0);
      EXPECT_TRUE(calls[i].ptrIsNull);
      EXPECT_FALSE(calls[i].effectIsNull);
      EXPECT_EQ(calls[i].opt, values[i]);
      EXPECT_EQ(calls[i].opt, host.getParameter(changed[i]));
    }
    EXPECT_EQ(calls[4].opcode, audioMasterUpdateDisplay);
    EXPECT_EQ(calls[4].index, 0);
    EXPECT_EQ(calls[4].value, 0);
    EXPECT_TRUE(calls[4].ptrIsNull);
    EXPECT_EQ(calls[4].opt, 0.0f);
  };
  // These are read after the selection. The stricter check comes with the defaults, which were
  // read before it.
  const float pad[] = {host.getParameter(kLevel), host.getParameter(kFadeIn), host.getParameter(kRelease),
                       host.getParameter(kWidth)};
  expectReports(pad);

  host.clearCalls();
  host.dispatch(effSetProgram, 0, 0);  // Freeze Pedal: the same four, back to the defaults
  expectReports(defaults);

  host.clearCalls();
  host.dispatch(effSetProgram, 0, 0);  // nothing changed: only the display update
  ASSERT_EQ(host.calls().size(), 1u);
  EXPECT_EQ(host.calls()[0].opcode, audioMasterUpdateDisplay);
}

TEST(HostPrograms, StutterHoldSelectsMomentary) {
  OpenHost host;
  host.dispatch(effSetProgram, 0, 5);
  EXPECT_EQ(host.getParameter(0), 1.0f);
  EXPECT_EQ(host.paramDisplay(0), "Momentary");
  const auto reports = host.callsWithOpcode(audioMasterAutomate);
  ASSERT_FALSE(reports.empty());
  // Program 5 also changes fade in, release and width, but reports come in index order, so Mode is
  // first.
  EXPECT_EQ(reports[0].index, 0);
  EXPECT_EQ(reports[0].opt, 1.0f);
}

TEST(HostPrograms, ProgramsResetWhatTheUserChanged) {
  OpenHost host;
  host.dispatch(effSetProgram, 0, 2);
  host.setParameter(1, 1.0f);  // freeze on
  host.setParameter(kOut, 1.0f);
  host.clearCalls();
  host.dispatch(effSetProgram, 0, 2);
  const auto reports = host.callsWithOpcode(audioMasterAutomate);
  // Program 2 is already selected, so only the two values changed by hand differ and are reported.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].index, 1);
  EXPECT_EQ(reports[0].opt, 0.0f);
  EXPECT_EQ(reports[1].index, kOut);
  // 0 dB in a range from -24 to 12 lies at (0 + 24) / 36, about 0.667.
  EXPECT_FLOAT_EQ(reports[1].opt, 24.0f / 36.0f);
  EXPECT_EQ(host.paramDisplay(1), "Off");
}

TEST(HostPrograms, OutOfRangeSelectionChangesNothing) {
  OpenHost host;
  host.dispatch(effSetProgram, 0, 3);
  // Drops the reports of the valid selection, so the empty list at the end covers the three
  // refused ones.
  host.clearCalls();
  for (const intptr_t index : {intptr_t{-1}, intptr_t{10}, intptr_t{1000}}) host.dispatch(effSetProgram, 0, index);
  EXPECT_EQ(host.dispatch(effGetProgram), 3);
  EXPECT_EQ(host.programName(), "Deep Sub Hold");
  EXPECT_TRUE(host.calls().empty());
}

// Hosts commonly switch the process to the user's locale at start-up; the
// plug-in's texts and typed values keep the decimal point.
using HostDecimalCommaLocale = testing_locale::DecimalCommaLocale;

TEST_F(HostDecimalCommaLocale, TextsAndTypedValuesKeepTheDecimalPoint) {
  char reference[16];
  std::snprintf(reference, sizeof reference, "%.1f", -6.0);
  // Shows that the locale really took effect. Without it the checks below would pass even for a
  // plug-in that follows the locale.
  ASSERT_STREQ(reference, "-6,0") << "the locale did not switch the C library to a decimal comma";

  OpenHost host;
  EXPECT_EQ(host.paramDisplay(kOut), "0.0");
  host.setParameter(kOut, 0.5f);
  EXPECT_EQ(host.paramDisplay(kOut), "-6.0");
  ASSERT_TRUE(host.typeValue(kOut, "-2.5"));
  EXPECT_EQ(host.paramDisplay(kOut), "-2.5");
  ASSERT_TRUE(host.typeValue(kOut, "3,5"));  // the comma ends the number
  EXPECT_EQ(host.paramDisplay(kOut), "3.0");
  host.dispatch(effSetProgram, 0, 1);
  EXPECT_EQ(host.paramDisplay(kRelease), "2500");
}
