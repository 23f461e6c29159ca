// The 'MPEs' request on an effect that assigns the MPE roles and lock switches.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/support/headless_host.h"
#include "tests/support/test_effects.h"

using testing_effects::MpeEffect;
using testing_effects::objectOf;
using testing_effects::openTestEffect;
using testing_host::HeadlessHost;

namespace {

// Exercises the vendor request that reads and writes an effect's MPE zone settings as a raw block
// of bytes. MpeHost passes a SettingsBlock through effVendorSpecific with a get or set command,
// and the effect translates between the block's channel range and its own channel count. The tests
// look at the block's bytes, the plain parameter values, and two records of change: the calls made
// to the host and the effect's changes list. Where a test checks those records after some setup,
// it clears them first, so that what remains comes from the request.
constexpr int32_t kMpeCode = 0x4D504573;  // 'MPEs'
constexpr intptr_t kGet = 1;
constexpr intptr_t kSet = 2;
constexpr uint8_t kMarker = 0x5A;

// Byte offsets into the block, each the start of a four-byte integer. The last field ends at byte
// 28, which leaves bytes 28 to 63 as the reserved part.
enum Field : std::size_t {
  kStructSize = 0,
  kStructVersion = 4,
  kEnabled = 8,
  kUpperZone = 12,
  kFirstChannel = 16,
  kLastChannel = 20,
  kBendRange = 24,
};

// A settings block larger than the 64 bytes the request may touch.
struct SettingsBlock {
  // The marker makes every written byte visible, also beyond the 64th. A field that a test does
  // not set therefore reads 0x5A5A5A5A, not zero.
  explicit SettingsBlock(int32_t structSize = 64) {
    bytes.fill(kMarker);
    set(kStructSize, structSize);
  }
  int32_t get(std::size_t at) const {
    int32_t v;
    // Copying the bytes avoids alignment and aliasing trouble; the offset must leave four bytes
    // inside the array.
    std::memcpy(&v, &bytes[at], 4);
    return v;
  }
  void set(std::size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); }
  std::array<uint8_t, 80> bytes;
};

struct MpeHost : HeadlessHost {
  MpeHost() : HeadlessHost(&openTestEffect<MpeEffect>) { open(); }
  MpeEffect& fx() { return objectOf<MpeEffect>(effect()); }
  // The request code travels as the index and the command as the value. A null block is passed on
  // as a null pointer, so that its refusal can be tested.
  intptr_t request(intptr_t command, SettingsBlock* block) {
    return dispatch(effVendorSpecific, kMpeCode, command, block == nullptr ? nullptr : block->bytes.data());
  }
  float plain(int32_t index) { return fx().plainValue(index); }
};

}  // namespace

TEST(MpeSettings, CapabilitiesAnnounceTheSettings) {
  MpeHost host;
  EXPECT_EQ(host.dispatch(effCanDo, 0, 0, const_cast<char*>("MPE")), 1);
  EXPECT_EQ(host.dispatch(effCanDo, 0, 0, const_cast<char*>("mpcMPESettings")), 1);
  // The capability names are case-sensitive.
  EXPECT_EQ(host.dispatch(effCanDo, 0, 0, const_cast<char*>("mpe")), 0);
}

TEST(MpeSettings, GetWritesTheZoneLayoutAndClearsTheReservedBytes) {
  struct Case {
    float enabled, upper, channels, bend;
    int32_t wantEnabled, wantUpper, wantFirst, wantLast, wantBend;
  };
  // Upper zone members end at channel 14 and begin at 15 - channels, so 5 channels give 10 to 14.
  // Lower zone members run from 1 to the channel count, so 7 channels give 1 to 7.
  const Case cases[] = {
      {1, 1, 15, 48, 1, 1, 0, 14, 48},
      {1, 0, 15, 48, 1, 0, 1, 15, 48},
      {0, 1, 5, 2, 0, 1, 10, 14, 2},
      {0, 0, 1, 0, 0, 0, 1, 1, 0},
      {1, 0, 7, 96, 1, 0, 1, 7, 96},
  };
  for (const Case& c : cases) {
    MpeHost host;
    host.fx().setParameterPlain(MpeEffect::kEnabled, c.enabled);
    host.fx().setParameterPlain(MpeEffect::kUpperZone, c.upper);
    host.fx().setParameterPlain(MpeEffect::kChannels, c.channels);
    host.fx().setParameterPlain(MpeEffect::kBendRange, c.bend);
    host.fx().changes.clear();
    host.clearCalls();
    // A block that declares more than 64 bytes is accepted too, and keeps its declared size.
    for (int32_t structSize : {64, 80}) {
      SettingsBlock block(structSize);
      ASSERT_EQ(host.request(kGet, &block), 1);
      SCOPED_TRACE(testing::Message() << "channels " << c.channels << " upper " << c.upper << " size " << structSize);
      EXPECT_EQ(block.get(kStructSize), structSize);
      EXPECT_EQ(block.get(kStructVersion), 1);
      EXPECT_EQ(block.get(kEnabled), c.wantEnabled);
      EXPECT_EQ(block.get(kUpperZone), c.wantUpper);
      EXPECT_EQ(block.get(kFirstChannel), c.wantFirst);
      EXPECT_EQ(block.get(kLastChannel), c.wantLast);
      EXPECT_EQ(block.get(kBendRange), c.wantBend);
      // These bytes held the marker before, so zeros prove they were cleared. Those from 64 on
      // must keep it, even when the block declares 80 bytes.
      for (std::size_t i = 28; i < 64; ++i) EXPECT_EQ(block.bytes[i], 0) << i;
      for (std::size_t i = 64; i < block.bytes.size(); ++i) EXPECT_EQ(block.bytes[i], kMarker) << i;
    }
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(host.fx().changes.empty());
  }
}

TEST(MpeSettings, SetMapsTheChannelRangeAndLimitsValues) {
  struct Case {
    const char* what;
    int32_t enabled, upper, first, last, bend;
    float wantEnabled, wantUpper, wantChannels, wantBend;
  };
  // The channel count is 15 - first for the upper zone and last for the lower one, limited to 1 to
  // 15: a first channel of 20 gives -5 and so 1. For the lowest int32_t a plain 15 - first would
  // overflow, yet the count must come out as 15. The bend range is limited to 0 to 96, so 200
  // becomes 96.
  const Case cases[] = {
      {"upper zone from channel 10", 1, 1, 10, 99, 48, 1, 1, 5, 48},
      {"lower zone beyond 15", 1, 0, 99, 20, 48, 1, 0, 15, 48},
      {"lower zone without members", 1, 0, 5, 0, 200, 1, 0, 1, 96},
      {"negative bend range", 0, 0, 0, 7, -3, 0, 0, 7, 0},
      {"only 1 means upper", 7, 2, 3, 4, 12, 1, 0, 4, 12},
      {"upper first channel 14", 1, 1, 14, 0, 0, 1, 1, 1, 0},
      {"upper first channel beyond 14", 1, 1, 20, 0, 0, 1, 1, 1, 0},
      {"upper first channel hugely negative", 1, 1, -2147483647 - 1, 0, 0, 1, 1, 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MpeHost host;
    SettingsBlock block;
    // Any nonzero value enables, so 7 is stored as 1, while the zone field must be exactly 1 to
    // select the upper zone.
    block.set(kEnabled, c.enabled);
    block.set(kUpperZone, c.upper);
    block.set(kFirstChannel, c.first);
    block.set(kLastChannel, c.last);
    block.set(kBendRange, c.bend);
    const auto before = block.bytes;
    ASSERT_EQ(host.request(kSet, &block), 1);
    EXPECT_EQ(host.plain(MpeEffect::kEnabled), c.wantEnabled);
    EXPECT_EQ(host.plain(MpeEffect::kUpperZone), c.wantUpper);
    EXPECT_EQ(host.plain(MpeEffect::kChannels), c.wantChannels);
    EXPECT_EQ(host.plain(MpeEffect::kBendRange), c.wantBend);
    EXPECT_EQ(host.plain(MpeEffect::kLockA), c.wantEnabled);  // the lock follows the switch
    EXPECT_EQ(host.plain(MpeEffect::kLockB), 0.0f);
    // Limited values are not written back: a bend range of 200 stays 200 in the block although the
    // parameter holds 96.
    EXPECT_EQ(block.bytes, before);
    EXPECT_FALSE(host.fx().resetPending.load());
  }
}

TEST(MpeSettings, SetReportsEachChangedValueInOrderAndNothingWhenRepeated) {
  MpeHost host;
  host.clearCalls();
  SettingsBlock block;
  block.set(kEnabled, 1);
  block.set(kUpperZone, 1);
  // Gives 15 - 10 = 5 channels. The last channel is left at the marker because the upper zone does
  // not use it.
  block.set(kFirstChannel, 10);
  block.set(kBendRange, 48);  // the default: not stored again
  ASSERT_EQ(host.request(kSet, &block), 1);

  // Five channels on the range 1 to 15 are (5 - 1) / (15 - 1) on the normalized scale.
  const float channelsNormalized = 4.0f / 14.0f;
  const struct {
    int32_t index;
    float normalized;
    float plain;
  } expected[] = {
      {MpeEffect::kEnabled, 1.0f, 1.0f},
      {MpeEffect::kUpperZone, 1.0f, 1.0f},
      {MpeEffect::kChannels, channelsNormalized, 5.0f},
      {MpeEffect::kLockA, 1.0f, 1.0f},
  };
  const auto calls = host.calls();
  // Four entries, not five, because the bend range did not change; the lock is reported after the
  // settings.
  ASSERT_EQ(calls.size(), std::size(expected));
  ASSERT_EQ(host.fx().changes.size(), std::size(expected));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[i].index, expected[i].index);
    EXPECT_EQ(calls[i].value, 0);
    EXPECT_TRUE(calls[i].ptrIsNull);
    EXPECT_FALSE(calls[i].effectIsNull);
    EXPECT_FLOAT_EQ(calls[i].opt, expected[i].normalized);
    // An exact comparison, since the host must be told the same float it would read back; the
    // hand-computed fraction above only has to be close.
    EXPECT_EQ(calls[i].opt, host.getParameter(expected[i].index));
    EXPECT_EQ(host.fx().changes[i].first, expected[i].index);
    EXPECT_EQ(host.fx().changes[i].second, expected[i].plain);
  }

  host.clearCalls();
  host.fx().changes.clear();
  ASSERT_EQ(host.request(kSet, &block), 1);
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(host.fx().changes.empty());
}

TEST(MpeSettings, RejectedRequestsTouchNothing) {
  MpeHost host;
  host.clearCalls();
  EXPECT_EQ(host.request(kGet, nullptr), 0);
  EXPECT_EQ(host.request(kSet, nullptr), 0);

  // One byte under the accepted minimum. The array itself is still 80 bytes long, so the refusal
  // rests on the declared size alone.
  SettingsBlock small(63);
  small.set(kEnabled, 1);
  const auto smallBefore = small.bytes;
  EXPECT_EQ(host.request(kGet, &small), 0);
  EXPECT_EQ(host.request(kSet, &small), 0);
  EXPECT_EQ(small.bytes, smallBefore);

  SettingsBlock block;
  block.set(kEnabled, 1);
  const auto before = block.bytes;
  // 258 is 0x102, whose low byte equals kSet, so this fails if the command is ever cut to a byte.
  for (intptr_t command : {0, 3, -1, 258}) EXPECT_EQ(host.request(command, &block), 0) << command;
  EXPECT_EQ(block.bytes, before);
  EXPECT_EQ(host.plain(MpeEffect::kEnabled), 0.0f);
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(host.fx().changes.empty());
}

TEST(MpeSettings, EnablingLocksTheSettingsAgainstPrograms) {
  MpeHost host;
  SettingsBlock block;
  block.set(kEnabled, 1);
  block.set(kUpperZone, 1);
  block.set(kFirstChannel, 3);
  block.set(kBendRange, 24);
  ASSERT_EQ(host.request(kSet, &block), 1);

  host.dispatch(effSetProgram, 0, 0);  // "Lower Five" would set lower zone, 5 channels, range 2
  EXPECT_EQ(host.plain(MpeEffect::kUpperZone), 1.0f);
  // First channel 3 gave 15 - 3 = 12 channels, which the program's 5 must not replace.
  EXPECT_EQ(host.plain(MpeEffect::kChannels), 12.0f);
  EXPECT_EQ(host.plain(MpeEffect::kBendRange), 24.0f);
  EXPECT_EQ(host.plain(MpeEffect::kGain), 0.25f);

  block.set(kEnabled, 0);
  ASSERT_EQ(host.request(kSet, &block), 1);
  EXPECT_EQ(host.plain(MpeEffect::kLockA), 0.0f);
  host.dispatch(effSetProgram, 0, 0);
  // The request has just stored 0 here, so the 1 comes from the program: with the lock off, a
  // program change sets the MPE switch as well.
  EXPECT_EQ(host.plain(MpeEffect::kEnabled), 1.0f);
  EXPECT_EQ(host.plain(MpeEffect::kUpperZone), 0.0f);
  EXPECT_EQ(host.plain(MpeEffect::kChannels), 5.0f);
  EXPECT_EQ(host.plain(MpeEffect::kBendRange), 2.0f);
}
