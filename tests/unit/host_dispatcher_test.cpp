// Dispatcher answers that need effects other than the shipped one: long texts,
// no programs, integer and empty choice parameters, MIDI switches, bad rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/headless_host.h"
#include "tests/support/test_effects.h"

using testing_effects::CountingEffect;
using testing_effects::objectOf;
using testing_effects::openTestEffect;
using testing_host::HeadlessHost;

namespace {

// A byte that none of the texts contains, so any position still holding it was not written.
constexpr char kMarker = '\x7f';
// Well above the largest limit tested, 64, so a copy that runs too far lands in marked bytes
// inside the buffer.
constexpr std::size_t kBufferSize = 256;

const std::string kLongName = "An effect name that is forty characters";   // 39 + 1 below
// Six characters longer than the vendor limit of 64, so the cut is visible.
const std::string kLongVendor(70, 'v');
const std::string kParamName = "Parameter name of exactly forty letters!";  // 40
const std::string kUnit = "a unit label that runs to forty letters!";        // 40
const std::string kDisplay = "display text replaced by the effect....";     // 39
const std::string kLongProgram = "A program name of thirty chars";           // 30
const std::string kExactProgram = "Exactly twenty-four char";                // 24

struct TextEffect : CountingEffect {
  // Parameters are numbered in the order they are added: 0 long, 1 steps, 2 odd, 3 none, 4 wide.
  // The tests below use these indexes, so a new parameter belongs at the end.
  TextEffect() {
    // nameText has its value before the constructor body runs and lives as long as the effect, so
    // the pointer stays valid.
    name = nameText.c_str();
    vendor = kLongVendor.c_str();
    mpc::Param longText;
    longText.id = "long";
    longText.name = kParamName;
    longText.unit = kUnit;
    addParameter(longText);
    mpc::Param steps;
    steps.id = "steps";
    steps.name = "Steps";
    steps.kind = mpc::ParamKind::Int;
    steps.min = 0.0f;
    steps.max = 10.0f;
    addParameter(steps);
    // Copied from steps to stay an integer parameter, but with fractional bounds of both signs,
    // which shows how they are rounded.
    mpc::Param oddRange = steps;
    oddRange.id = "odd";
    oddRange.min = -2.7f;
    oddRange.max = 3.9f;
    addParameter(oddRange);
    // A choice with an empty list of names, the edge case for typed values and for the reported
    // range.
    addParameter(mpc::Param("none", "No Names", {}, 0));
    mpc::Param wide;
    wide.id = "wide";
    wide.name = "Wide";
    wide.max = 100.0f;
    addParameter(wide);
    addProgram(kLongProgram.c_str(), {});
    addProgram("Second", {});
    addProgram(kExactProgram.c_str(), {});
  }
  // Replaces the text of parameter 0. Returning false for the others leaves the formatting to the
  // driver, which gives texts such as "7" and "100.00".
  bool formatParameter(int32_t index, float, std::string& text) override {
    if (index != 0) return false;
    text = kDisplay;
    return true;
  }
  const std::string nameText = kLongName + "s";
};

struct TextHost : HeadlessHost {
  TextHost() : HeadlessHost(&openTestEffect<TextEffect>) { open(); }
};

// The buffer a host passes, pre-filled with a marker byte.
std::vector<char> markedBuffer() { return std::vector<char>(kBufferSize, kMarker); }

// What must be in the buffer after a copy of text cut at limit: the kept
// characters, one zero, and the marker everywhere after it.
std::vector<char> expectedCopy(const std::string& text, std::size_t limit) {
  std::vector<char> bytes = markedBuffer();
  // The limit counts characters without the zero. A text of 40 cut at 31 keeps indexes 0 to 30,
  // puts the zero at 31 and leaves the marker from 32 on. The limit must be below kBufferSize, or
  // the zero would fall outside.
  const std::size_t kept = std::min(text.size(), limit);
  std::memcpy(bytes.data(), text.data(), kept);
  bytes[kept] = '\0';
  return bytes;
}

}  // namespace

TEST(DispatcherTexts, CopiesAreCutAtTheirLimitsAndWriteNothingPastTheZero) {
  TextHost host;
  const std::string fullName = kLongName + "s";
  ASSERT_EQ(fullName.size(), 40u);
  struct Case {
    const char* what;
    int32_t opcode;
    int32_t index;
    // A reference, so the strings named in the table must outlive it.
    const std::string& text;
    std::size_t limit;
    intptr_t answer;
  };
  // The limits and answers differ by opcode: the current program's name answers 0, while a name
  // fetched by index answers 1. The last row has 24 characters at a limit of 24 and must arrive
  // whole, with its zero at index 24.
  const Case cases[] = {
      {"effect name", effGetEffectName, 0, fullName, 32, 1},
      {"vendor", effGetVendorString, 0, kLongVendor, 64, 1},
      {"product", effGetProductString, 0, fullName, 64, 1},
      {"parameter name", effGetParamName, 0, kParamName, 31, 0},
      {"unit label", effGetParamLabel, 0, kUnit, 31, 0},
      {"display", effGetParamDisplay, 0, kDisplay, 31, 0},
      {"current program", effGetProgramName, 0, kLongProgram, 24, 0},
      {"program by index", effGetProgramNameIndexed, 0, kLongProgram, 24, 1},
      {"program of exactly the limit", effGetProgramNameIndexed, 2, kExactProgram, 24, 1},
  };
  for (const Case& c : cases) {
    auto buffer = markedBuffer();
    EXPECT_EQ(host.dispatch(c.opcode, c.index, 0, buffer.data()), c.answer) << c.what;
    // Comparing the whole buffer catches a missing zero, a wrong cut and any write behind the zero
    // in one check.
    EXPECT_EQ(buffer, expectedCopy(c.text, c.limit)) << c.what;
  }
}

TEST(DispatcherTexts, PropertyLabelsKeepTheFullNameAndShortLabelsSeven) {
  TextHost host;
  VstParameterProperties properties;
  // Filled with a nonzero byte so that anything the dispatcher fails to set is noticed.
  std::memset(&properties, 0x55, sizeof properties);
  ASSERT_EQ(host.dispatch(effGetParameterProperties, 0, 0, &properties), 1);
  // The 40 characters are followed by 24 zeros, and all 64 bytes are compared, so the tail must be
  // cleared too. The same name is cut to 31 when asked for by effGetParamName.
  char label[64] = {};
  std::memcpy(label, kParamName.data(), kParamName.size());
  EXPECT_EQ(std::memcmp(properties.label, label, sizeof label), 0);
  const char shortLabel[8] = {'P', 'a', 'r', 'a', 'm', 'e', 't', '\0'};
  EXPECT_EQ(std::memcmp(properties.shortLabel, shortLabel, sizeof shortLabel), 0);
}

TEST(DispatcherTexts, EffectWithoutProgramsOffersOneNamedDefault) {
  HeadlessHost host(&openTestEffect<CountingEffect>);
  AEffect* effect = host.open();
  ASSERT_NE(effect, nullptr);
  // The effect has no programs of its own, yet the host is told of one, and index 0 has to work
  // like a real program below.
  EXPECT_EQ(effect->numPrograms, 1);
  // Cleared after opening, which works because the dispatcher reads the member at the time of the
  // request.
  objectOf<CountingEffect>(effect).vendor = nullptr;

  auto buffer = markedBuffer();
  EXPECT_EQ(host.dispatch(effGetProgramName, 0, 0, buffer.data()), 0);
  EXPECT_EQ(buffer, expectedCopy("Default", 24));
  buffer = markedBuffer();
  EXPECT_EQ(host.dispatch(effGetProgramNameIndexed, 0, 0, buffer.data()), 1);
  EXPECT_EQ(buffer, expectedCopy("Default", 24));
  // Without a buffer the answer still says whether the program exists.
  EXPECT_EQ(host.dispatch(effGetProgramNameIndexed, 0, 0, nullptr), 1);
  for (int32_t index : {1, -1}) {
    buffer = markedBuffer();
    EXPECT_EQ(host.dispatch(effGetProgramNameIndexed, index, 0, buffer.data()), 0) << index;
    // An index out of range leaves the buffer as it was, without even an empty string.
    EXPECT_EQ(buffer, markedBuffer()) << index;
  }
  buffer = markedBuffer();
  EXPECT_EQ(host.dispatch(effGetVendorString, 0, 0, buffer.data()), 1);
  EXPECT_EQ(buffer, expectedCopy("", 64));  // a missing text is the empty text

  host.clearCalls();
  host.dispatch(effSetProgram, 0, 0);
  EXPECT_EQ(host.dispatch(effGetProgram), 0);
  EXPECT_TRUE(host.calls().empty());
  EXPECT_FALSE(objectOf<CountingEffect>(effect).resetPending.load());
}

TEST(DispatcherTypedValues, IntegerAndUnnamedChoiceParameters) {
  TextHost host;
  // On a range of 0 to 10, 7.3 is stored as 0.73 without being snapped to a step; the whole number
  // appears in the display text.
  EXPECT_TRUE(host.typeValue(1, "7.3"));
  EXPECT_FLOAT_EQ(host.getParameter(1), 0.73f);
  EXPECT_EQ(host.paramDisplay(1), "7");
  // 500 lies above the maximum of 100, so it is clamped to the top of the range and still counts
  // as accepted.
  EXPECT_TRUE(host.typeValue(4, "500"));
  EXPECT_EQ(host.getParameter(4), 1.0f);
  EXPECT_EQ(host.paramDisplay(4), "100.00");
  // A choice without names accepts nothing, not even a number.
  for (const char* text : {"0", "", "No Names"}) EXPECT_FALSE(host.typeValue(3, text)) << text;
  // Typed values are the host's own: nothing is reported back.
  EXPECT_TRUE(host.callsWithOpcode(audioMasterAutomate).empty());
}

TEST(DispatcherProperties, IntegerRangesAreTruncatedTowardZero) {
  TextHost host;
  struct Case {
    int32_t index;
    int32_t min, max;
  };
  // The bounds -2.7 and 3.9 become -2 and 3; rounding down would give -3 and rounding to nearest
  // -3 and 4. The choice without names reports 0 to 0 and not a maximum of -1.
  for (const Case c : {Case{1, 0, 10}, Case{2, -2, 3}, Case{3, 0, 0}}) {
    VstParameterProperties properties;
    std::memset(&properties, 0x55, sizeof properties);
    ASSERT_EQ(host.dispatch(effGetParameterProperties, c.index, 0, &properties), 1);
    // Compared with equality, so no flag besides these two may be set.
    EXPECT_EQ(properties.flags, kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep) << c.index;
    EXPECT_EQ(properties.minInteger, c.min) << c.index;
    EXPECT_EQ(properties.maxInteger, c.max) << c.index;
    EXPECT_EQ(properties.stepInteger, 1);
    EXPECT_EQ(properties.largeStepInteger, 1);
  }
}

TEST(DispatcherSwitches, MidiAndInstrumentMembersDecideTheAnswers) {
  struct Case {
    bool instrument, receives, sends;
    intptr_t category, midiIn, midiOut, receiveAnswer, sendAnswer;
  };
  // An instrument takes MIDI in even when receivesMidi is off, as the fourth row shows, but
  // sending depends on sendsMidi alone. A supported direction reports 16 channels and 1, an
  // unsupported one 0 channels and -1.
  const Case cases[] = {
      {false, false, false, 1, 0, 0, -1, -1},
      {false, true, false, 1, 16, 0, 1, -1},
      {false, false, true, 1, 0, 16, -1, 1},
      {true, false, false, 2, 16, 0, 1, -1},
      {true, true, true, 2, 16, 16, 1, 1},
  };
  for (const Case& c : cases) {
    HeadlessHost host(&openTestEffect<CountingEffect>);
    CountingEffect& fx = objectOf<CountingEffect>(host.open());
    // Set after opening, so the answers have to come from the members as they are now and not from
    // values saved at creation.
    fx.isInstrument = c.instrument;
    fx.receivesMidi = c.receives;
    fx.sendsMidi = c.sends;
    SCOPED_TRACE(testing::Message() << c.instrument << c.receives << c.sends);
    EXPECT_EQ(host.dispatch(effGetPlugCategory), c.category);
    EXPECT_EQ(host.dispatch(effGetNumMidiInputChannels), c.midiIn);
    EXPECT_EQ(host.dispatch(effGetNumMidiOutputChannels), c.midiOut);
    for (const char* text : {"receiveVstEvents", "receiveVstMidiEvent"}) {
      EXPECT_EQ(host.dispatch(effCanDo, 0, 0, const_cast<char*>(text)), c.receiveAnswer) << text;
    }
    for (const char* text : {"sendVstEvents", "sendVstMidiEvent"}) {
      EXPECT_EQ(host.dispatch(effCanDo, 0, 0, const_cast<char*>(text)), c.sendAnswer) << text;
    }
  }
}

TEST(DispatcherConfiguration, SampleRatesThatAreNotFiniteAndPositiveAreIgnored) {
  HeadlessHost host(&openTestEffect<CountingEffect>);
  CountingEffect& fx = objectOf<CountingEffect>(host.open());
  host.setSampleRate(48000.0f);
  host.resume();
  ASSERT_TRUE(fx.prepared);
  const float inf = std::numeric_limits<float>::infinity();
  // NaN compares false with everything, so a test for zero or less would let it through. Infinity
  // is positive and needs a check of its own.
  for (float rate : {0.0f, -0.0f, -44100.0f, std::nanf(""), inf, -inf}) {
    EXPECT_EQ(host.dispatch(effSetSampleRate, 0, 0, nullptr, rate), 0) << rate;
    EXPECT_EQ(fx.hostSampleRate, 48000.0) << rate;
    EXPECT_TRUE(fx.prepared) << rate;
  }
  float buffer[16] = {};
  host.processStereo(buffer, buffer, buffer, buffer, 16);
  // The block after the bad rates did not prepare again, so they left no request behind.
  EXPECT_EQ(fx.prepares.size(), 1u);

  // The same rate again still asks for a new prepare: the request is what counts.
  host.setSampleRate(48000.0f);
  EXPECT_FALSE(fx.prepared);
  // Two changes before the next block lead to one prepare, which gets the later rate. 22050.5 is
  // exact as a float, so it compares equal after widening to double.
  host.setSampleRate(22050.5f);
  EXPECT_EQ(fx.hostSampleRate, 22050.5);
  host.processStereo(buffer, buffer, buffer, buffer, 16);
  ASSERT_EQ(fx.prepares.size(), 2u);
  EXPECT_EQ(fx.prepares[1].sampleRate, 22050.5);
}
