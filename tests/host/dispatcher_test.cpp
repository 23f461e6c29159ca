// Host requests to the built kelvane.so, answered as a host reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/headless_host.h"
#include "tests/support/locale_fixture.h"

using testing_host::EventList;
using testing_host::HeadlessHost;

namespace {

// Sends opcodes to the effect through dispatch and compares the answer, the bytes of the buffer
// passed along and the calls made back to the host. Buffers start full of kMarker, and the
// expected image is built on a fresh marked buffer, so a stray write past a text or struct shows
// as a mismatch. Tests that change state per case open a new KelvaneHost for each, while plain
// reads share one. Where calls are counted after a request, they are cleared first, or the one
// call from the opening is counted in.
constexpr uint8_t kMarker = 0x7f;
constexpr std::size_t kBufferSize = 512;
constexpr int32_t kMpeCode = 0x4D504573;  // 'MPEs'

// A host buffer pre-filled with a marker byte; the last byte ends any text.
std::vector<uint8_t> markedBuffer() {
  std::vector<uint8_t> bytes(kBufferSize, kMarker);
  bytes.back() = 0;
  return bytes;
}

// The buffer after a text was written at its start. "Hz" gives 'H', 'z', 0, then markers up to the
// closing zero, and an empty text still expects a zero in byte 0. The text must be shorter than
// the buffer.
std::vector<uint8_t> expectedText(const std::string& text) {
  std::vector<uint8_t> bytes = markedBuffer();
  std::copy(text.begin(), text.end(), bytes.begin());
  bytes[text.size()] = 0;
  return bytes;
}

struct KelvaneHost : HeadlessHost {
  KelvaneHost() { EXPECT_NE(open(), nullptr); }
  // The cast is needed because dispatch takes a writable pointer for every opcode.
  intptr_t canDo(const char* text) { return dispatch(effCanDo, 0, 0, const_cast<char*>(text)); }
};

// What a row passes as pointer: nothing, a marked buffer that must come back unchanged, or the
// row's own text.
enum class Ptr { Null, Untouched, Text };

struct OpcodeCase {
  const char* what;
  int32_t opcode;
  int32_t index;
  intptr_t value;
  Ptr ptr;
  intptr_t answer;
  // Read only for Ptr::Text rows, so the others can leave it out.
  const char* text = nullptr;
};

// Every opcode that may answer something other than 0.
const std::set<int32_t> kAnsweredOpcodes = {1,  2,  3,  5,  6,  7,  8,  10, 11, 12, 23, 24, 25, 26, 27, 29,
                                            33, 34, 35, 45, 47, 48, 49, 50, 51, 52, 56, 58, 77, 78, 79};

}  // namespace

TEST(Dispatcher, OpcodeTable) {
  const OpcodeCase cases[] = {
      {"VST version", effGetVstVersion, 0, 0, Ptr::Null, 2400},
      {"vendor version", effGetVendorVersion, 0, 0, Ptr::Null, 1000},
      {"tail size", effGetTailSize, 0, 0, Ptr::Null, 4096},
      {"plug category", effGetPlugCategory, 0, 0, Ptr::Null, 1},
      {"32-bit precision", effSetProcessPrecision, 0, 0, Ptr::Null, 1},
      {"64-bit precision", effSetProcessPrecision, 0, 1, Ptr::Null, 0},
      {"MIDI inputs", effGetNumMidiInputChannels, 0, 0, Ptr::Null, 0},
      {"MIDI outputs", effGetNumMidiOutputChannels, 0, 0, Ptr::Null, 0},
      {"current program", effGetProgram, 0, 0, Ptr::Null, 0},
      {"automatable first", effCanBeAutomated, 0, 0, Ptr::Null, 1},
      {"automatable last", effCanBeAutomated, 11, 0, Ptr::Null, 1},
      {"automatable past the end", effCanBeAutomated, 12, 0, Ptr::Null, 0},
      {"automatable negative", effCanBeAutomated, -1, 0, Ptr::Null, 0},
      {"events, null list", effProcessEvents, 0, 0, Ptr::Null, 1},
      {"effect name, null", effGetEffectName, 0, 0, Ptr::Null, 1},
      {"vendor, null", effGetVendorString, 0, 0, Ptr::Null, 1},
      {"product, null", effGetProductString, 0, 0, Ptr::Null, 1},
      {"program 9 by index, null", effGetProgramNameIndexed, 9, 0, Ptr::Null, 1},
      {"program 10 by index", effGetProgramNameIndexed, 10, 0, Ptr::Untouched, 0},
      {"program -1 by index", effGetProgramNameIndexed, -1, 0, Ptr::Untouched, 0},
      {"program name, null", effGetProgramName, 0, 0, Ptr::Null, 0},
      {"name past the end", effGetParamName, 12, 0, Ptr::Untouched, 0},
      {"name negative", effGetParamName, -1, 0, Ptr::Untouched, 0},
      {"name, null", effGetParamName, 0, 0, Ptr::Null, 0},
      {"label past the end", effGetParamLabel, 12, 0, Ptr::Untouched, 0},
      {"label, null", effGetParamLabel, 0, 0, Ptr::Null, 0},
      {"display past the end", effGetParamDisplay, 12, 0, Ptr::Untouched, 0},
      {"display, null", effGetParamDisplay, 0, 0, Ptr::Null, 0},
      {"chunk, null", effGetChunk, 0, 0, Ptr::Null, 0},
      {"typed value, null", effString2Parameter, 0, 0, Ptr::Null, 0},
      {"typed value past the end", effString2Parameter, 12, 0, Ptr::Text, 0, "1"},
      {"typed value negative", effString2Parameter, -1, 0, Ptr::Text, 0, "1"},
      {"input 2", effGetInputProperties, 2, 0, Ptr::Untouched, 0},
      {"input -1", effGetInputProperties, -1, 0, Ptr::Untouched, 0},
      {"input 0, null", effGetInputProperties, 0, 0, Ptr::Null, 0},
      {"output 2", effGetOutputProperties, 2, 0, Ptr::Untouched, 0},
      {"output -1", effGetOutputProperties, -1, 0, Ptr::Untouched, 0},
      {"output 0, null", effGetOutputProperties, 0, 0, Ptr::Null, 0},
      {"properties past the end", effGetParameterProperties, 12, 0, Ptr::Untouched, 0},
      {"properties negative", effGetParameterProperties, -1, 0, Ptr::Untouched, 0},
      {"properties, null", effGetParameterProperties, 0, 0, Ptr::Null, 0},
      {"can do, null", effCanDo, 0, 0, Ptr::Null, 0},
      {"vendor specific, other code", effVendorSpecific, 0x4D504378, 1, Ptr::Untouched, 0},
      {"vendor specific, index 0", effVendorSpecific, 0, 0, Ptr::Untouched, 0},
      {"MPE settings without MPE", effVendorSpecific, kMpeCode, 1, Ptr::Untouched, 0},
      {"MPE settings, null", effVendorSpecific, kMpeCode, 1, Ptr::Null, 0},
      {"sample rate", effSetSampleRate, 0, 0, Ptr::Null, 0},
      {"block size", effSetBlockSize, 0, 512, Ptr::Null, 0},
      {"resume", effMainsChanged, 0, 1, Ptr::Null, 0},
      {"suspend", effMainsChanged, 0, 0, Ptr::Null, 0},
      {"set program", effSetProgram, 0, 3, Ptr::Null, 0},
      {"set program out of range", effSetProgram, 0, 10, Ptr::Null, 0},
  };
  for (const OpcodeCase& c : cases) {
    // Rows such as "set program" or "resume" change the effect, so each row gets a fresh one and
    // their order does not matter.
    KelvaneHost host;
    auto buffer = markedBuffer();
    void* ptr = nullptr;
    if (c.ptr == Ptr::Untouched) ptr = buffer.data();
    if (c.ptr == Ptr::Text) ptr = const_cast<char*>(c.text);
    // Every row passes 44100 as the float argument. It matters to the sample rate row, which needs
    // a usable rate.
    EXPECT_EQ(host.dispatch(c.opcode, c.index, c.value, ptr, 44100.0f), c.answer) << c.what;
    // This has force for the Untouched rows only, as the others never hand the buffer over.
    EXPECT_EQ(buffer, markedBuffer()) << c.what;
  }
}

TEST(Dispatcher, EveryOtherOpcodeAnswersZeroAndWritesNothing) {
  KelvaneHost host;
  for (int32_t opcode = -8; opcode <= 300; ++opcode) {
    // The skipped opcodes include ones that would upset the sweep: 1 closes the effect, and 2
    // selects a program, which makes host calls and would break the count at the end.
    if (kAnsweredOpcodes.count(opcode) != 0) continue;
    for (intptr_t value : {0, 1}) {
      // A new buffer for each value keeps a stray write from being blamed on later opcodes.
      auto buffer = markedBuffer();
      EXPECT_EQ(host.dispatch(opcode, static_cast<int32_t>(value), value, buffer.data(), 1.0f), 0) << opcode;
      EXPECT_EQ(host.dispatch(opcode, 0, value, nullptr, 0.0f), 0) << opcode;
      EXPECT_EQ(buffer, markedBuffer()) << opcode;
    }
  }
  // The calls are not cleared after the opening here, so its one request is still in the list. Any
  // call made by a swept opcode would raise the count above 1.
  EXPECT_EQ(host.calls().size(), 1u) << "only the version request of the creation";
}

TEST(Dispatcher, TextsArriveWithTheirZeroAndNothingAfterIt) {
  struct Case {
    int32_t opcode;
    int32_t index;
    std::string text;
  };
  const Case cases[] = {
      {effGetEffectName, 0, "Kelvane"},     {effGetVendorString, 0, "QUORVEX"},
      {effGetProductString, 0, "Kelvane"},  {effGetProgramName, 0, "Freeze Pedal"},
      {effGetProgramNameIndexed, 9, "Bright Wash"}, {effGetProgramNameIndexed, 5, "Stutter Hold"},
      {effGetParamName, 10, "Dry Duck"},    {effGetParamName, 4, "Fade In"},
      {effGetParamLabel, 6, "Hz"},          {effGetParamLabel, 11, "dB"},
      {effGetParamLabel, 1, ""},            {effGetParamLabel, 0, ""},
      {effGetParamDisplay, 0, "Latch"},     {effGetParamDisplay, 1, "Off"},
      {effGetParamDisplay, 2, "85"},        {effGetParamDisplay, 11, "0.0"},
  };
  KelvaneHost host;
  for (const Case& c : cases) {
    auto buffer = markedBuffer();
    // The answer is dropped because only the written bytes matter here. The null-pointer answers
    // of the same opcodes are in OpcodeTable.
    host.dispatch(c.opcode, c.index, 0, buffer.data());
    EXPECT_EQ(buffer, expectedText(c.text)) << c.opcode << " " << c.index;
  }
}

TEST(Dispatcher, ProgramSelectionReportsEachChangedValueThenUpdatesTheDisplay) {
  KelvaneHost host;
  // Selects a program and expects one automate call per changed parameter, in the order given,
  // then one display update. The list is what differs from the values held just before, so each
  // call below depends on the one before it.
  const auto expectSelection = [&](intptr_t program, const std::vector<int32_t>& changed) {
    host.clearCalls();
    EXPECT_EQ(host.dispatch(effSetProgram, 0, program), 0);
    const auto calls = host.calls();
    // Stops before the indexing below when the count is off. It leaves only the lambda, so the
    // test itself goes on.
    ASSERT_EQ(calls.size(), changed.size() + 1) << "program " << program;
    for (std::size_t i = 0; i < changed.size(); ++i) {
      EXPECT_EQ(calls[i].opcode, audioMasterAutomate);
      EXPECT_EQ(calls[i].index, changed[i]);
      EXPECT_EQ(calls[i].value, 0);
      EXPECT_TRUE(calls[i].ptrIsNull);
      EXPECT_FALSE(calls[i].effectIsNull);
      // The reported value must be the one the host reads back afterwards, not the value before
      // the change.
      EXPECT_EQ(calls[i].opt, host.getParameter(changed[i]));
    }
    EXPECT_EQ(calls.back().opcode, audioMasterUpdateDisplay);
    EXPECT_EQ(calls.back().index, 0);
    EXPECT_EQ(calls.back().value, 0);
    EXPECT_TRUE(calls.back().ptrIsNull);
    EXPECT_EQ(calls.back().opt, 0.0f);
  };

  expectSelection(1, {2, 4, 5, 9});  // level, fade in, release, width
  EXPECT_EQ(host.dispatch(effGetProgram), 1);
  EXPECT_EQ(host.text(effGetProgramName), "Endless Pad");
  EXPECT_EQ(host.paramDisplay(5), "2500");

  // Coming from program 1, level goes from 90 to 85 and fade in from 120 to 20, both defaults,
  // while release, filter, sub and width take program 3's own values. That makes six reports.
  expectSelection(3, {2, 4, 5, 6, 8, 9});  // back to defaults where program 3 names nothing
  expectSelection(3, {});                   // nothing changes, the display is still updated
  // Moves one value away from the selected program. Selecting the same program again must restore
  // and report just that one, so the comparison is with the current values, not with the program
  // number.
  host.setParameter(8, 0.1f);
  expectSelection(3, {8});
  EXPECT_EQ(host.text(effGetProgramName), "Deep Sub Hold");

  // A refused selection keeps program 3 and makes no call, not even the display update that an
  // unchanged selection makes.
  for (intptr_t outOfRange : {-1, 10, 1000}) {
    host.clearCalls();
    host.dispatch(effSetProgram, 0, outOfRange);
    EXPECT_TRUE(host.calls().empty()) << outOfRange;
    EXPECT_EQ(host.dispatch(effGetProgram), 3) << outOfRange;
  }
}

TEST(Dispatcher, TypedValuesForEveryKind) {
  enum { kMode = 0, kFreeze = 1, kLevel = 2 };
  struct Case {
    int32_t index;
    float start;  // normalized value before typing
    const char* text;
    bool accepted;
    float normalized;  // after typing, when accepted
  };
  // Level runs from 0 to 100, so "50" becomes 0.5, "1e1" is 10 and becomes 0.1, and "500" is held
  // at 100 and becomes 1.0. For the switch a number is rounded to a side: "0.7" is on and "0.3" is
  // off. Where a text is refused, the last column repeats the start value and is not compared.
  const Case cases[] = {
      // Choice: exact names only.
      {kMode, 0.0f, "Momentary", true, 1.0f},
      {kMode, 1.0f, "Latch", true, 0.0f},
      {kMode, 0.0f, "momentary", false, 0.0f},
      {kMode, 0.0f, "Momentary ", false, 0.0f},
      {kMode, 0.0f, "Moment", false, 0.0f},
      {kMode, 0.0f, "1", false, 0.0f},
      {kMode, 0.0f, "", false, 0.0f},
      // Bool: the two-way words, else a number through the parameter's mapping.
      {kFreeze, 0.0f, "on", true, 1.0f},
      {kFreeze, 0.0f, "On", true, 1.0f},
      {kFreeze, 0.0f, "ON", false, 0.0f},
      {kFreeze, 0.0f, "yes", false, 0.0f},
      {kFreeze, 0.0f, "1", true, 1.0f},
      {kFreeze, 0.0f, "0.7", true, 1.0f},
      {kFreeze, 1.0f, "off", true, 0.0f},
      {kFreeze, 1.0f, "Off", true, 0.0f},
      {kFreeze, 1.0f, "OFF", false, 1.0f},
      {kFreeze, 1.0f, "0.3", true, 0.0f},
      {kFreeze, 1.0f, "nan", false, 1.0f},
      // Float: a leading number, trailing text ignored, limited to the range.
      {kLevel, 0.85f, "50", true, 0.5f},
      {kLevel, 0.85f, "   3.5abc", true, 3.5f / 100.0f},
      {kLevel, 0.85f, "12 %", true, 0.12f},
      {kLevel, 0.85f, "1e1", true, 0.1f},
      {kLevel, 0.85f, "500", true, 1.0f},
      {kLevel, 0.85f, "-5", true, 0.0f},
      {kLevel, 0.85f, "inf", true, 1.0f},
      {kLevel, 0.85f, "abc", false, 0.85f},
      {kLevel, 0.85f, "", false, 0.85f},
      {kLevel, 0.85f, "% 12", false, 0.85f},
      {kLevel, 0.85f, "nan", false, 0.85f},
      {kLevel, 0.85f, "NaN(1)", false, 0.85f},
  };
  for (const Case& c : cases) {
    KelvaneHost host;
    host.setParameter(c.index, c.start);
    // Read back rather than taken from the case, since a refused text must leave exactly what the
    // effect had stored, compared below without tolerance.
    const float before = host.getParameter(c.index);
    // Drops the opening's version request, so the empty list at the end of the case speaks for the
    // typing alone.
    host.clearCalls();
    SCOPED_TRACE(testing::Message() << "parameter " << c.index << " text \"" << c.text << "\"");
    EXPECT_EQ(host.typeValue(c.index, c.text), c.accepted);
    if (c.accepted) {
      EXPECT_FLOAT_EQ(host.getParameter(c.index), c.normalized);
    } else {
      EXPECT_EQ(host.getParameter(c.index), before);
    }
    EXPECT_TRUE(host.calls().empty());  // typed values are the host's own
  }

  KelvaneHost host;
  // A unit typed after the number is ignored like other trailing text, and the minus sign is kept.
  EXPECT_TRUE(host.typeValue(11, "-3.5 dB"));
  EXPECT_EQ(host.paramDisplay(11), "-3.5");
}

TEST(Dispatcher, TypedNumbersIgnoreTheHostsLocale) {
  testing_locale::ScopedDecimalCommaLocale locale;
  // Without such a locale installed the test could prove nothing, so it is skipped rather than
  // passed.
  if (!locale.active()) GTEST_SKIP() << testing_locale::kNoDecimalCommaLocale;
  KelvaneHost host;
  const bool point = host.typeValue(2, "50.5");
  const float level = host.getParameter(2);
  const bool comma = host.typeValue(11, "-3,5");  // a comma ends the number, as in the C locale
  const std::string out = host.paramDisplay(11);
  // The results are gathered first and checked only after the locale is back, so the checks and
  // their messages run under the usual one.
  locale.restore();
  EXPECT_TRUE(point);
  // 50.5 of 100 is 0.505. A parser that followed the locale would stop at the point, read 50 and
  // give 0.5.
  EXPECT_FLOAT_EQ(level, 0.505f);
  EXPECT_TRUE(comma);
  // "-3,5" is read as -3. Following the locale would give -3.5 when reading and a comma when
  // printing, so this one text covers both directions.
  EXPECT_EQ(out, "-3.0");
}

// By the VST convention 1 means yes, -1 means no and 0 means the question is not known. Names must
// match exactly: a different case, a trailing space or a missing last letter turns a known answer
// into 0.
TEST(Dispatcher, CapabilityTable) {
  const struct {
    const char* text;
    intptr_t answer;
  } cases[] = {
      {"receiveVstEvents", -1}, {"receiveVstMidiEvent", -1}, {"sendVstEvents", -1},
      {"sendVstMidiEvent", -1}, {"receiveVstTimeInfo", 1},   {"MPE", 0},
      {"mpcMPESettings", 0},    {"bypass", -1},              {"offline", -1},
      {"Bypass", 0},            {"receiveVstTimeInfo ", 0},  {"", 0},
      {"sendVstEvent", 0},      {"plugAsChannelInsert", 0},
  };
  KelvaneHost host;
  for (const auto& c : cases) EXPECT_EQ(host.canDo(c.text), c.answer) << '"' << c.text << '"';
}

namespace {

// Copies the value in the machine's own byte order, as the effect would store it in a struct. The
// caller must leave four bytes from the offset on.
void putInt32(std::vector<uint8_t>& bytes, std::size_t at, int32_t value) {
  std::memcpy(&bytes[at], &value, 4);
}

// Writes no closing zero, unlike expectedText. The callers zero the whole struct area first, and
// that ends the text.
void putText(std::vector<uint8_t>& bytes, std::size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

TEST(Dispatcher, PinPropertiesByteByByte) {
  struct Case {
    int32_t opcode;
    int32_t index;
    const char* label;
    const char* shortLabel;
    int32_t flags;
  };
  const Case cases[] = {
      {effGetInputProperties, 0, "In 1", "In1", 3},
      {effGetInputProperties, 1, "In 2", "In2", 1},
      {effGetOutputProperties, 0, "Out 1", "Out1", 3},
      {effGetOutputProperties, 1, "Out 2", "Out2", 1},
  };
  KelvaneHost host;
  for (const Case& c : cases) {
    auto buffer = markedBuffer();
    ASSERT_EQ(host.dispatch(c.opcode, c.index, 0, buffer.data()), 1);
    auto expected = markedBuffer();
    // Only the struct's own bytes become zero and the markers behind it stay. Fields not filled in
    // below, such as the four bytes at 68, must therefore arrive as zero, and writing past the
    // struct fails.
    std::fill(expected.begin(), expected.begin() + sizeof(VstPinProperties), 0);
    putText(expected, 0, c.label);
    putInt32(expected, 64, c.flags);
    putText(expected, 72, c.shortLabel);
    EXPECT_EQ(buffer, expected) << c.label;
  }
}

TEST(Dispatcher, ParameterPropertiesByteByByte) {
  struct Case {
    int32_t index;
    const char* label;
    const char* shortLabel;
    int32_t flags;
    bool integer;
    int32_t min, max;
  };
  // The short label has room for seven characters and a zero. "Fade In" just fits, while "Dry
  // Duck" has eight characters and is cut to "Dry Duc".
  const Case cases[] = {
      {0, "Mode", "Mode", 10, true, 0, 1},        // choice
      {1, "Freeze", "Freeze", 1, false, 0, 0},    // switch
      {6, "Filter", "Filter", 0, false, 0, 0},    // float
      {4, "Fade In", "Fade In", 0, false, 0, 0},  // exactly seven characters
      {10, "Dry Duck", "Dry Duc", 0, false, 0, 0},
  };
  KelvaneHost host;
  for (const Case& c : cases) {
    auto buffer = markedBuffer();
    ASSERT_EQ(host.dispatch(effGetParameterProperties, c.index, 0, buffer.data()), 1);
    auto expected = markedBuffer();
    std::fill(expected.begin(), expected.begin() + sizeof(VstParameterProperties), 0);
    putText(expected, 12, c.label);
    putInt32(expected, 76, c.flags);
    // Only the choice parameter fills the integer range and its two steps. For the others these 16
    // bytes must stay zero.
    if (c.integer) {
      putInt32(expected, 80, c.min);
      putInt32(expected, 84, c.max);
      putInt32(expected, 88, 1);
      putInt32(expected, 92, 1);
    }
    putText(expected, 96, c.shortLabel);
    EXPECT_EQ(buffer, expected) << c.label;
  }
}

TEST(Dispatcher, ChunkRequestsIgnoreTheBankOrProgramIndex) {
  KelvaneHost host;
  void* bank = nullptr;
  void* program = nullptr;
  const intptr_t bankSize = host.dispatch(effGetChunk, 0, 0, &bank);
  // The bytes are copied before the second request, because the pointer leads to memory held by
  // the effect, which that request may reuse. A size of zero gives an empty copy and the pointer
  // is not read.
  const auto bankBytes = bankSize > 0 ? std::vector<uint8_t>(static_cast<uint8_t*>(bank),
                                                             static_cast<uint8_t*>(bank) + bankSize)
                                      : std::vector<uint8_t>{};
  const intptr_t programSize = host.dispatch(effGetChunk, 1, 0, &program);
  ASSERT_EQ(programSize, bankSize);
  if (programSize > 0) {
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(program), static_cast<uint8_t*>(program) + programSize),
              bankBytes);
  }
}

TEST(Dispatcher, MpeRequestWithoutMpeParametersLeavesTheBlockAlone) {
  KelvaneHost host;
  for (intptr_t command : {1, 2}) {
    auto block = markedBuffer();
    putInt32(block, 0, 64);
    // Taken after the 64 is written, so the comparison covers that field along with the markers.
    const auto before = block;
    EXPECT_EQ(host.dispatch(effVendorSpecific, kMpeCode, command, block.data()), 0);
    EXPECT_EQ(block, before);
  }
}

TEST(Dispatcher, EventsAreAcceptedWhateverTheyHold) {
  KelvaneHost host;
  // A list with a negative first argument, a system exclusive event and an empty slot. The answer
  // must be 1 all the same.
  EventList events;
  events.addMidi(-5, 0x90, 60, 100);
  events.addOther(kVstSysExType);
  events.addNull();
  EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, events.list()), 1);
  float buffer[32] = {};
  host.clearCalls();
  // A block follows because events may be used only once audio runs. The same buffer serves as
  // both inputs and both outputs, so it also runs in place.
  host.processStereo(buffer, buffer, buffer, buffer, 32);
  // Kelvane sends no MIDI: the block asks for the time and nothing else.
  const auto calls = host.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].opcode, audioMasterGetTime);
}
