// Kelvane's declared parameter and program tables, field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "effect/kelvane.h"

using mpc::ParamKind;

namespace {

// The effect carries its signal buffers; keep it off the stack.
std::unique_ptr<const kelvane::Kelvane> makeKelvane() { return std::make_unique<const kelvane::Kelvane>(); }

// Expected fields of one parameter, written out apart from the effect so that a changed
// declaration shows up as a mismatch. The range and default are plain values; normalizedDefault is
// the default's place on the 0 to 1 scale, for out (0 + 24) / 36 = 0.66667.
struct ParamRow {
  const char* id;
  const char* name;
  const char* unit;
  ParamKind kind;
  float min;
  float max;
  float defaultValue;
  bool logarithmic;
  int32_t decimals;
  float normalizedDefault;
};

// Row i is compared with parameter i, so the order counts. Logarithmic rows normalize as
// log(default / min) / log(max / min): fade-in gives log(4) / log(600) = 0.21671.
const ParamRow kParamRows[] = {
    {"mode", "Mode", "", ParamKind::Choice, 0, 1, 0, false, 2, 0.0f},
    {"freeze", "Freeze", "", ParamKind::Bool, 0, 1, 0, false, 2, 0.0f},
    {"level", "Level", "%", ParamKind::Float, 0, 100, 85, false, 0, 0.85f},
    {"dry", "Dry", "%", ParamKind::Float, 0, 100, 100, false, 0, 1.0f},
    {"fadein", "Fade In", "ms", ParamKind::Float, 5, 3000, 20, true, 0, 0.21671f},
    {"release", "Release", "ms", ParamKind::Float, 50, 6000, 700, true, 0, 0.55124f},
    {"filter", "Filter", "Hz", ParamKind::Float, 150, 12000, 12000, true, 0, 1.0f},
    {"shimmer", "Shimmer", "%", ParamKind::Float, 0, 100, 0, false, 0, 0.0f},
    {"sub", "Sub", "%", ParamKind::Float, 0, 100, 0, false, 0, 0.0f},
    {"width", "Width", "%", ParamKind::Float, 0, 100, 60, false, 0, 0.6f},
    {"duck", "Dry Duck", "%", ParamKind::Float, 0, 100, 0, false, 0, 0.0f},
    {"out", "Output", "dB", ParamKind::Float, -24, 12, 0, false, 1, 0.66667f},
};

struct ProgramRow {
  const char* name;
  std::vector<float> values;  // mode freeze level dry fadein release filter shimmer sub width duck out
};

// The first row doubles as the expected defaults further down, so a default changed in kParamRows
// must be changed here too.
const ProgramRow kProgramRows[] = {
    {"Freeze Pedal", {0, 0, 85, 100, 20, 700, 12000, 0, 0, 60, 0, 0}},
    {"Endless Pad", {0, 0, 90, 100, 120, 2500, 12000, 0, 0, 80, 0, 0}},
    {"Shimmer Cloud", {0, 0, 85, 100, 200, 3000, 7000, 55, 0, 90, 0, 0}},
    {"Deep Sub Hold", {0, 0, 85, 100, 20, 1500, 2200, 0, 70, 30, 0, 0}},
    {"Octave Choir", {0, 0, 85, 100, 250, 3500, 6500, 45, 45, 100, 0, 0}},
    {"Stutter Hold", {1, 0, 85, 100, 8, 120, 12000, 0, 0, 40, 0, 0}},
    {"Play Over It", {0, 0, 75, 100, 20, 1200, 5200, 0, 0, 60, 0, 0}},
    {"Replace Dry", {0, 0, 95, 100, 60, 1800, 12000, 0, 0, 60, 100, 0}},
    {"Dark Drone", {0, 0, 85, 100, 400, 5000, 1400, 0, 60, 60, 60, 0}},
    {"Bright Wash", {0, 0, 85, 100, 300, 4000, 12000, 70, 0, 100, 0, 0}},
};

}  // namespace

TEST(KelvaneParams, DeclaresTheTwelveParameters) {
  const auto owner = makeKelvane();
  const kelvane::Kelvane& fx = *owner;
  // Stops the test before the loop could index past the twelve expected rows.
  ASSERT_EQ(fx.numParams(), 12);
  ASSERT_EQ(fx.paramValues.size(), 12u);
  for (int32_t i = 0; i < fx.numParams(); ++i) {
    const mpc::Param& p = fx.params[static_cast<std::size_t>(i)];
    const ParamRow& row = kParamRows[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(p.id, row.id);
    EXPECT_EQ(p.name, row.name);
    EXPECT_EQ(p.unit, row.unit);
    EXPECT_EQ(p.kind, row.kind);
    EXPECT_EQ(p.min, row.min);
    EXPECT_EQ(p.max, row.max);
    EXPECT_EQ(p.defaultValue, row.defaultValue);
    EXPECT_EQ(p.logarithmic, row.logarithmic);
    EXPECT_EQ(p.decimals, row.decimals);
    // Skew and automatable are the same for all parameters, so the table has no column for them.
    EXPECT_EQ(p.skew, 1.0f);
    EXPECT_TRUE(p.automatable);
    EXPECT_EQ(p.choices.empty(), row.kind != ParamKind::Choice);
    // The table gives five decimals, hence the tolerance; release is checked more closely below
    // from its formula.
    EXPECT_NEAR(fx.normalizedValue(i), row.normalizedDefault, 1e-5f);
  }
  EXPECT_EQ(fx.params[kelvane::kMode].choices, (std::vector<std::string>{"Latch", "Momentary"}));
  EXPECT_FLOAT_EQ(fx.normalizedValue(kelvane::kRelease), std::log(700.0f / 50.0f) / std::log(6000.0f / 50.0f));
  EXPECT_FLOAT_EQ(fx.normalizedValue(kelvane::kOut), 24.0f / 36.0f);
}

TEST(KelvaneParams, DeclaresTheTenPrograms) {
  const auto owner = makeKelvane();
  const kelvane::Kelvane& fx = *owner;
  ASSERT_EQ(fx.numPrograms(), 10);
  for (std::size_t i = 0; i < fx.programs.size(); ++i) {
    EXPECT_EQ(fx.programs[i].name, kProgramRows[i].name);
    // Comparing whole vectors also catches a program with too few or too many values.
    EXPECT_EQ(fx.programs[i].values, kProgramRows[i].values) << kProgramRows[i].name;
  }
  // The defaults are program 0, which construction does not apply.
  EXPECT_EQ(fx.currentProgram, 0);
  for (int32_t i = 0; i < fx.numParams(); ++i) {
    // Exact, because the plain value is expected to be the mapped normalized one.
    EXPECT_EQ(fx.plainValue(i), fx.params[static_cast<std::size_t>(i)].toPlain(fx.normalizedValue(i)));
    // The trip through the normalized scale can cost the last bits on a logarithmic range, so this
    // comparison allows a small difference.
    EXPECT_NEAR(fx.plainValue(i), kProgramRows[0].values[static_cast<std::size_t>(i)], 1e-3f) << i;
  }
}

TEST(KelvaneParams, MappingsAtTheEnds) {
  const auto owner = makeKelvane();
  const kelvane::Kelvane& fx = *owner;
  const auto& p = fx.params;
  // Halfway on a logarithmic range is the geometric mean of its ends: the square root of 150 *
  // 12000 is 1341.64.
  EXPECT_NEAR(p[kelvane::kFilter].toPlain(0.5f), 1341.64f, 0.01f);
  EXPECT_EQ(p[kelvane::kOut].toPlain(0.0f), -24.0f);
  EXPECT_EQ(p[kelvane::kOut].toPlain(1.0f), 12.0f);
  // With two choices, 0.5 is the boundary and belongs to the upper one.
  EXPECT_EQ(p[kelvane::kMode].toPlain(0.5f), 1.0f);
  EXPECT_EQ(p[kelvane::kMode].formatValue(p[kelvane::kMode].toPlain(0.5f)), "Momentary");
  // log(2500 / 50) / log(6000 / 50) is 3.91202 / 4.78749, or 0.81713.
  EXPECT_NEAR(p[kelvane::kRelease].toNormalized(2500.0f), 0.81713f, 1e-5f);
}

TEST(KelvaneParams, ConstructionLogsNothing) {
  testing::internal::CaptureStderr();
  // The returned owner is dropped at once, so the capture covers destruction as well as
  // construction.
  makeKelvane();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
