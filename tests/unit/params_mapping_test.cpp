// Parameter descriptors: the two value mappings for every kind, value texts,
// and number texts that must not follow the process locale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "framework/params/number_text.h"
#include "framework/params/param.h"
#include "tests/support/locale_fixture.h"
#include "tests/support/param_fixtures.h"

using mpc::Param;
using mpc::ParamKind;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The default value is 0 even where 0 lies outside the range, as with 150..12000; the tests here
// pass their values in directly and don't read the default of such a descriptor.
Param floatParam(float min, float max, float skew = 1.0f, bool logarithmic = false, int32_t decimals = 2) {
  Param p = testing_params::makeParam("", ParamKind::Float, min, max, 0.0f);
  p.skew = skew;
  p.logarithmic = logarithmic;
  p.decimals = decimals;
  return p;
}

// The flag asks for a logarithmic curve but does not guarantee one: with a min of 0 or negative
// ends, the cases below expect the linear mapping instead.
Param logParam(float min, float max) { return floatParam(min, max, 1.0f, true); }

// Built from a float descriptor, so decimals stays at 2; the format cases expect whole numbers all
// the same, such as "3" for 2.5.
Param intParam(float min, float max) {
  Param p = floatParam(min, max);
  p.kind = ParamKind::Int;
  return p;
}

// Relies on the 0..1 range of a default-constructed Param, which the first test pins down.
Param boolParam() {
  Param p;
  p.kind = ParamKind::Bool;
  return p;
}

// The constructor derives the range from the list: n names give 0..n-1, and an empty list gives
// 0..0.
Param choiceParam(std::vector<std::string> names) { return Param("c", "C", std::move(names), 0); }

const std::vector<std::string> kLatch = {"Latch", "Momentary"};

// Serves both directions. For toPlain, in is normalized and out is plain; for toNormalized it is
// the other way round. A tolerance of 0 demands an exact match, and out must be finite, because
// EXPECT_NEAR cannot match two infinities.
struct MappingCase {
  const char* what;
  Param param;
  float in;
  float out;
  float tolerance;
};

}  // namespace

TEST(ParamDescriptor, FreshAndChoiceDescriptorsHoldTheStartingFields) {
  const Param fresh;
  EXPECT_EQ(fresh.kind, ParamKind::Float);
  EXPECT_TRUE(fresh.id.empty() && fresh.name.empty() && fresh.unit.empty());
  EXPECT_EQ(fresh.min, 0.0f);
  EXPECT_EQ(fresh.max, 1.0f);
  EXPECT_EQ(fresh.defaultValue, 0.0f);
  EXPECT_EQ(fresh.skew, 1.0f);
  EXPECT_FALSE(fresh.logarithmic);
  EXPECT_EQ(fresh.decimals, 2);
  EXPECT_TRUE(fresh.automatable);
  EXPECT_TRUE(fresh.choices.empty());

  // Three names give max 2, and the default index 2 is stored as the float 2.
  const Param choice("mode", "Mode", {"A", "B", "C"}, 2);
  EXPECT_EQ(choice.kind, ParamKind::Choice);
  EXPECT_EQ(choice.id, "mode");
  EXPECT_EQ(choice.name, "Mode");
  EXPECT_TRUE(choice.unit.empty());
  EXPECT_EQ(choice.min, 0.0f);
  EXPECT_EQ(choice.max, 2.0f);
  EXPECT_EQ(choice.defaultValue, 2.0f);
  EXPECT_EQ(choice.skew, 1.0f);
  EXPECT_FALSE(choice.logarithmic);
  EXPECT_EQ(choice.decimals, 2);
  EXPECT_TRUE(choice.automatable);
  EXPECT_EQ(choice.choices, (std::vector<std::string>{"A", "B", "C"}));

  // An empty list must end at max 0, not at the -1 that count minus one would give.
  const Param none("e", "E", {}, 0);
  EXPECT_EQ(none.max, 0.0f);
}

TEST(ParamMapping, ToPlain) {
  // With max taken at its word, normalized 1 would map to 10; the three names make it 2.
  Param choiceWithWrongRange = choiceParam({"a", "b", "c"});
  choiceWithWrongRange.max = 10.0f;  // the number of names decides, not min and max
  // 7 matches no named kind, and such a value has to fall through to the float mapping: 0.25 of
  // 0..10 gives 2.5, without rounding. The lambda runs at once so that the result can be const.
  const Param unknownKind = [] {
    Param p = floatParam(0.0f, 10.0f);
    p.kind = static_cast<ParamKind>(7);
    return p;
  }();

  // Input is clamped to 0..1 first, so 1.7 lands on max. Skew is applied as x^(1/skew): 0.25 with
  // skew 2 gives 0.5, and 0.5 with skew 0.5 gives 0.25, or 25 of 100. The log midpoint is the
  // geometric mean, sqrt(150 * 12000) = 1341.64. Int rounds the plain value, not the normalized
  // one, with halves away from zero: -10 + 2.5 = -7.5 becomes -8, and reversed 10 - 2.5 = 7.5
  // becomes 8.
  const MappingCase cases[] = {
      {"float above 1", floatParam(-3.0f, 5.0f), 1.7f, 5.0f, 0.0f},
      {"float below 0", floatParam(-3.0f, 5.0f), -0.2f, -3.0f, 0.0f},
      {"float +inf", floatParam(-3.0f, 5.0f), kInf, 5.0f, 0.0f},
      {"float -inf", floatParam(-3.0f, 5.0f), -kInf, -3.0f, 0.0f},
      {"float linear", floatParam(-3.0f, 5.0f), 0.25f, -1.0f, 0.0f},
      {"float reversed", floatParam(10.0f, 0.0f), 0.2f, 8.0f, 0.0f},
      {"float reversed at 1", floatParam(10.0f, 0.0f), 1.0f, 0.0f, 0.0f},
      {"float min == max", floatParam(5.0f, 5.0f), 0.3f, 5.0f, 0.0f},
      {"skew 2", floatParam(0.0f, 1.0f, 2.0f), 0.25f, 0.5f, 1e-6f},
      {"skew 0.5", floatParam(0.0f, 100.0f, 0.5f), 0.5f, 25.0f, 1e-4f},
      {"log geometric mean", logParam(150.0f, 12000.0f), 0.5f, 1341.64f, 0.01f},
      {"log at 0", logParam(150.0f, 12000.0f), 0.0f, 150.0f, 0.0f},
      {"log at 1", logParam(150.0f, 12000.0f), 1.0f, 12000.0f, 0.0f},
      {"log above 1", logParam(150.0f, 12000.0f), 1.7f, 12000.0f, 0.0f},
      {"log with min 0 is linear", logParam(0.0f, 100.0f), 0.5f, 50.0f, 0.0f},
      {"log with negative ends is linear", logParam(-10.0f, -1.0f), 0.5f, -5.5f, 0.0f},
      {"log with min 0 and skew is skewed", floatParam(0.0f, 1.0f, 2.0f, true), 0.25f, 0.5f, 1e-6f},
      {"int half away from zero", intParam(0.0f, 10.0f), 0.25f, 3.0f, 0.0f},
      {"int below half", intParam(0.0f, 10.0f), 0.24f, 2.0f, 0.0f},
      {"int above 1", intParam(0.0f, 10.0f), 1.7f, 10.0f, 0.0f},
      {"int below 0", intParam(0.0f, 10.0f), -0.2f, 0.0f, 0.0f},
      {"int negative half", intParam(-10.0f, 0.0f), 0.25f, -8.0f, 0.0f},
      {"int reversed", intParam(10.0f, 0.0f), 0.25f, 8.0f, 0.0f},
      {"bool at half", boolParam(), 0.5f, 1.0f, 0.0f},
      {"bool below half", boolParam(), 0.4999f, 0.0f, 0.0f},
      {"bool above 1", boolParam(), 1.7f, 1.0f, 0.0f},
      {"bool below 0", boolParam(), -0.2f, 0.0f, 0.0f},
      {"choice of 2 at half", choiceParam(kLatch), 0.5f, 1.0f, 0.0f},
      {"choice of 2 below half", choiceParam(kLatch), 0.49f, 0.0f, 0.0f},
      {"choice above 1", choiceParam(kLatch), 1.7f, 1.0f, 0.0f},
      {"choice below 0", choiceParam(kLatch), -0.2f, 0.0f, 0.0f},
      {"choice of 3, 0.5 step rounds up", choiceParam({"a", "b", "c"}), 0.25f, 1.0f, 0.0f},
      {"choice of 3, 1.48 steps", choiceParam({"a", "b", "c"}), 0.74f, 1.0f, 0.0f},
      {"choice of 3, 1.5 steps", choiceParam({"a", "b", "c"}), 0.75f, 2.0f, 0.0f},
      {"choice ignores min and max", choiceWithWrongRange, 1.0f, 2.0f, 0.0f},
      {"choice of 1", choiceParam({"only"}), 0.9f, 0.0f, 0.0f},
      {"choice of none", choiceParam({}), 1.0f, 0.0f, 0.0f},
      {"unknown kind maps as float", unknownKind, 0.25f, 2.5f, 0.0f},
  };
  for (const MappingCase& c : cases) {
    EXPECT_NEAR(c.param.toPlain(c.in), c.out, c.tolerance) << c.what;
  }
}

TEST(ParamMapping, ToNormalized) {
  // This direction clamps but does not round Int and Choice, so 7.3 in 0..10 stays 0.73; Bool
  // alone snaps to 0 or 1. An empty range gives 0 instead of dividing by zero. Skew is the inverse
  // power, 0.5^2 = 0.25, and the log case is ln(1000/150) / ln(12000/150) = 0.43293. In a reversed
  // range, min is still the 0 end: 12 lies beyond min 10 and gives 0, while -5 lies beyond max 0
  // and gives 1.
  const MappingCase cases[] = {
      {"int between steps is not rounded", intParam(0.0f, 10.0f), 7.3f, 0.73f, 1e-6f},
      {"int above max", intParam(0.0f, 10.0f), 12.0f, 1.0f, 0.0f},
      {"int below min", intParam(0.0f, 10.0f), -1.0f, 0.0f, 0.0f},
      {"int reversed", intParam(10.0f, 0.0f), 7.0f, 0.3f, 1e-6f},
      {"int min == max", intParam(3.0f, 3.0f), 3.0f, 0.0f, 0.0f},
      {"bool at half", boolParam(), 0.5f, 1.0f, 0.0f},
      {"bool below half", boolParam(), 0.49f, 0.0f, 0.0f},
      {"bool +inf", boolParam(), kInf, 1.0f, 0.0f},
      {"bool -inf", boolParam(), -kInf, 0.0f, 0.0f},
      {"choice of 2 at 1", choiceParam(kLatch), 1.0f, 1.0f, 0.0f},
      {"choice of 2 at 5", choiceParam(kLatch), 5.0f, 1.0f, 0.0f},
      {"choice of 2 at -3", choiceParam(kLatch), -3.0f, 0.0f, 0.0f},
      {"choice is not rounded", choiceParam(kLatch), 0.4f, 0.4f, 0.0f},
      {"choice of 3 at 1", choiceParam({"a", "b", "c"}), 1.0f, 0.5f, 0.0f},
      {"choice +inf", choiceParam(kLatch), kInf, 1.0f, 0.0f},
      {"choice of 1", choiceParam({"only"}), 1.0f, 0.0f, 0.0f},
      {"choice of none", choiceParam({}), 1.0f, 0.0f, 0.0f},
      {"float min == max", floatParam(5.0f, 5.0f), 5.0f, 0.0f, 0.0f},
      {"float min == max, other value", floatParam(5.0f, 5.0f), 100.0f, 0.0f, 0.0f},
      {"float +inf", floatParam(-3.0f, 5.0f), kInf, 1.0f, 0.0f},
      {"float -inf", floatParam(-3.0f, 5.0f), -kInf, 0.0f, 0.0f},
      {"float reversed inside", floatParam(10.0f, 0.0f), 2.0f, 0.8f, 1e-6f},
      {"float reversed above", floatParam(10.0f, 0.0f), 12.0f, 0.0f, 0.0f},
      {"float reversed below", floatParam(10.0f, 0.0f), -5.0f, 1.0f, 0.0f},
      {"skew 2", floatParam(0.0f, 1.0f, 2.0f), 0.5f, 0.25f, 1e-6f},
      {"log inside", logParam(150.0f, 12000.0f), 1000.0f, 0.43293f, 1e-5f},
      {"log below min", logParam(150.0f, 12000.0f), 100.0f, 0.0f, 0.0f},
      {"log above max", logParam(150.0f, 12000.0f), 20000.0f, 1.0f, 0.0f},
      {"log at max", logParam(150.0f, 12000.0f), 12000.0f, 1.0f, 1e-7f},
      {"log with min 0 is linear", logParam(0.0f, 100.0f), 25.0f, 0.25f, 0.0f},
      {"log with min 0 and skew is skewed", floatParam(0.0f, 1.0f, 2.0f, true), 0.5f, 0.25f, 1e-6f},
  };
  for (const MappingCase& c : cases) {
    const float normalized = c.param.toNormalized(c.in);
    EXPECT_NEAR(normalized, c.out, c.tolerance) << c.what;
    // Separate from the tolerance: these results must stay within 0..1, and a NaN would fail this
    // check too.
    EXPECT_TRUE(normalized >= 0.0f && normalized <= 1.0f) << c.what;
  }
}

// Float mappings are inverse to each other; stepped kinds land on the nearest step.
TEST(ParamMapping, RoundTrips) {
  // Covers a rising and a reversed linear range, skews on both sides of 1, and two log ranges. The
  // trip passes through a rounded float plain value, so it comes back close to x but not bit for
  // bit.
  const Param continuous[] = {floatParam(-24.0f, 12.0f), floatParam(10.0f, 0.0f), floatParam(0.0f, 100.0f, 3.0f),
                              floatParam(0.0f, 100.0f, 0.4f), logParam(5.0f, 3000.0f), logParam(150.0f, 12000.0f)};
  for (const Param& p : continuous) {
    for (int i = 0; i <= 100; ++i) {
      const float x = static_cast<float>(i) / 100.0f;
      EXPECT_NEAR(p.toNormalized(p.toPlain(x)), x, 2e-5f) << "min " << p.min << " max " << p.max << " at " << x;
    }
  }
  // Steps from -6.0 to 6.0 in tenths, so values past both ends are included. For 2.3, toNormalized
  // keeps the fraction as 0.73 and toPlain then rounds 2.3 to 2. At -5.5 the expected value rounds
  // to -6 and is clamped back to -5.
  const Param stepped = intParam(-5.0f, 5.0f);
  for (int i = -60; i <= 60; ++i) {
    const float plain = static_cast<float>(i) / 10.0f;
    const float nearest = std::fmax(-5.0f, std::fmin(5.0f, std::round(plain)));
    EXPECT_EQ(stepped.toPlain(stepped.toNormalized(plain)), nearest) << plain;
  }
  // Four names make indices 0 to 3, and the inputs run from -1.0 to 4.0. 1.5 becomes 0.5
  // normalized, maps back to 1.5 and rounds up to 2.
  const Param choice = choiceParam({"a", "b", "c", "d"});
  for (int i = -10; i <= 40; ++i) {
    const float plain = static_cast<float>(i) / 10.0f;
    const float nearest = std::fmax(0.0f, std::fmin(3.0f, std::round(plain)));
    EXPECT_EQ(choice.toPlain(choice.toNormalized(plain)), nearest) << plain;
  }
}

TEST(ParamText, FormatValue) {
  struct Case {
    Param param;
    float plain;
    const char* text;
  };
  // A float is not clamped to its range before formatting: 1341.64 prints as "1342" although the
  // range is -1..1. A minus sign is dropped when only zeros remain, so -0.004 is "0.00" but -0.006
  // is "-0.01". Float text rounds exact halves to even, 2.5 to "2", while Int rounds them away
  // from zero, 2.5 to "3". Negative decimals give six digits, as in printf. Choice rounds and then
  // clamps the index: 1.6 becomes 2, then 1, and with no names the text is empty.
  const Case cases[] = {
      {floatParam(-1.0f, 1.0f, 1.0f, false, 2), -0.004f, "0.00"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 2), -0.006f, "-0.01"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 2), 3.14159f, "3.14"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 0), -0.5f, "0"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 0), -1.5f, "-2"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 0), 2.5f, "2"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 0), 1341.64f, "1342"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 0), -0.0f, "0"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 1), -24.0f, "-24.0"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 1), 0.0f, "0.0"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 1), -0.04f, "0.0"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, -1), 3.14159f, "3.141590"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 2), kInf, "inf"},
      {floatParam(-1.0f, 1.0f, 1.0f, false, 2), -kInf, "-inf"},
      {intParam(-5.0f, 5.0f), 2.5f, "3"},
      {intParam(-5.0f, 5.0f), -2.5f, "-3"},
      {intParam(-5.0f, 5.0f), -0.4f, "0"},
      {boolParam(), 0.5f, "On"},
      {boolParam(), 0.49f, "Off"},
      {choiceParam(kLatch), 0.0f, "Latch"},
      {choiceParam(kLatch), 1.0f, "Momentary"},
      {choiceParam(kLatch), 1.6f, "Momentary"},
      {choiceParam(kLatch), 7.0f, "Momentary"},
      {choiceParam(kLatch), -0.7f, "Latch"},
      {choiceParam(kLatch), 0.5f, "Momentary"},
      {choiceParam({}), 0.0f, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.param.formatValue(c.plain), c.text) << "plain " << c.plain << ", decimals " << c.param.decimals;
  }
}

TEST(ParamText, LongFloatTextIsCutAt63Characters) {
  // 1e30f is 1000000015047466219876688855040: 31 digits, the point, then zeros.
  const std::string text = floatParam(0.0f, 1.0f, 1.0f, false, 40).formatValue(1e30f);
  // 31 digits, the point and 31 zeros make 63 characters; all 40 requested decimals would have
  // made 72.
  EXPECT_EQ(text, "1000000015047466219876688855040." + std::string(31, '0'));
  EXPECT_EQ(text.size(), 63u);
}

// The formatters promise the C library's texts in the C locale; the tests run
// in the C locale, so snprintf is the reference.
TEST(NumberText, MatchesTheCLibraryInTheCLocale) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  // Both zeros, exact halves for the rounding rule, and the points where %.9g changes form: 1e-4
  // stays fixed while 1e-5 takes an exponent, and 123456789 fits nine digits while 1234567890 does
  // not. The extremes are the largest float and the smallest positive double.
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.125, 1e-5, 1e-4, 123456789.0,
                                1234567890.0, 1e30, 3.4028234663852886e38, 5e-324, 1e300, kInf, -kInf};
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over all exponents, including subnormals, where random numbers
    // from a range would cluster. NaNs are left out because the C library may choose how it spells
    // them.
    const uint32_t bits = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isnan(f)) values.push_back(f);
  }
  // The longest text below is 1e300 with 1100 decimals: 301 digits, the point and 1100 zeros, 1402
  // characters, so snprintf never cuts the reference.
  char expected[2048];
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    // Cycles through 0 to 11 decimals over the list.
    const int decimals = static_cast<int>(i % 12);
    std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
    // ASSERT stops at the first mismatch, since one wrong rule could otherwise print thousands of
    // failures.
    ASSERT_EQ(mpc::formatFixed(v, decimals, sizeof expected), expected) << "%." << decimals << "f of " << v;
    std::snprintf(expected, sizeof expected, "%.9g", v);
    ASSERT_EQ(mpc::formatShortest9(v), expected) << "%.9g of " << v;
  }
  // Precisions far beyond the digits a double carries, and the cut.
  for (const double v : {1e-170, 5e-324, -1.0 / 3.0, 1e300}) {
    // 5e-324 is 2^-1074 and needs exactly 1074 decimals, so 1100 also checks the zeros after its
    // last digit, while 160 decimals of 1e-170 must be all zeros.
    for (const int decimals : {0, 160, 400, 1074, 1100}) {
      std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
      EXPECT_EQ(mpc::formatFixed(v, decimals, sizeof expected), expected) << "%." << decimals << "f of " << v;
      // The limit counts characters kept, without a terminator, and the cut is a plain prefix with
      // no new rounding. Texts shorter than 63 come back whole.
      EXPECT_EQ(mpc::formatFixed(v, decimals, 63), std::string(expected).substr(0, 63));
    }
  }
}

TEST(NumberText, ParseNumber) {
  struct Case {
    const char* text;
    bool accepted;
    double value;
  };
  // Leading blanks are skipped and reading stops at the first character that cannot continue the
  // number, so "3,14" gives 3 and a unit after the number is ignored. ",5" has no digit before the
  // comma and is refused.
  const Case cases[] = {
      {"3.14", true, 3.14},        {"  -2.5e3 ms", true, -2500.0}, {"3,14", true, 3.0},
      {"+7", true, 7.0},           {"inf", true, HUGE_VAL},        {"-infinity", true, -HUGE_VAL},
      {"", false, 0.0},            {"abc", false, 0.0},            {",5", false, 0.0},
      {"   ", false, 0.0},
  };
  for (const Case& c : cases) {
    // A marker that no case produces: refused text must leave the caller's variable as it was.
    double value = -123.0;
    EXPECT_EQ(mpc::parseNumber(c.text, value), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(value, c.accepted ? c.value : -123.0) << '"' << c.text << '"';
  }
  double value = 0.0;
  // Kept out of the table because a NaN never equals itself, so EXPECT_EQ could not check it.
  ASSERT_TRUE(mpc::parseNumber("nan", value));
  EXPECT_TRUE(std::isnan(value));  // callers reject it before it reaches a cell
}

// Hosts commonly switch the process to the user's locale; a decimal comma must
// not reach any number text.
using testing_locale::DecimalCommaLocale;

TEST_F(DecimalCommaLocale, NumberTextsKeepTheDecimalPoint) {
  char reference[32];
  std::snprintf(reference, sizeof reference, "%.2f", 3.14159);
  // If the C library still printed a point here, the checks below would pass without proving
  // anything.
  ASSERT_STREQ(reference, "3,14") << "the locale did not switch the C library to a decimal comma";

  EXPECT_EQ(mpc::formatFixed(3.14159, 2), "3.14");
  EXPECT_EQ(mpc::formatFixed(-1234.5, 1), "-1234.5");
  // 0.1f widened to double is 0.10000000149..., so nine significant digits end in 1.
  EXPECT_EQ(mpc::formatShortest9(0.1f), "0.100000001");
  EXPECT_EQ(mpc::formatShortest9(1.5e-7), "1.5e-07");
  double value = 0.0;
  ASSERT_TRUE(mpc::parseNumber("3.25", value));
  EXPECT_EQ(value, 3.25);
  // A parser that followed the locale would return 3.25; the comma must end the number instead.
  ASSERT_TRUE(mpc::parseNumber("3,25", value));
  EXPECT_EQ(value, 3.0);

  // The same promise seen through the descriptor, including the dropped minus sign and the
  // 63-character cut.
  EXPECT_EQ(floatParam(-24.0f, 12.0f, 1.0f, false, 1).formatValue(-2.5f), "-2.5");
  EXPECT_EQ(floatParam(0.0f, 1.0f, 1.0f, false, 2).formatValue(-0.004f), "0.00");
  EXPECT_EQ(floatParam(0.0f, 1.0f, 1.0f, false, 40).formatValue(1e30f).size(), 63u);
}
