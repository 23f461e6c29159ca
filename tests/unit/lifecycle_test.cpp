// Preparation and reset rules, which a host cannot observe directly.
#include <gtest/gtest.h>

#include <new>

#include "effect/kelvane.h"
#include "tests/support/headless_host.h"
#include "tests/support/test_effects.h"

using testing_effects::CountingEffect;
using testing_effects::objectOf;
using testing_effects::openTestEffect;
using testing_host::HeadlessHost;

namespace {

// Checks when an effect is prepared and when it is reset, by making host calls on a CountingEffect
// and reading the counts it records. Preparation hangs on the prepared flag: a sample rate change
// clears it, and the next block with frames prepares again using the rate and block size known by
// then. Reset is separate: each resume runs it, while a block does so only when resetPending is
// set. Further tests cover a fresh Kelvane's fields, the log line, and effects that throw.
struct CountingHost : HeadlessHost {
  CountingHost() : HeadlessHost(&openTestEffect<CountingEffect>) { open(); }
  CountingEffect& fx() { return objectOf<CountingEffect>(effect()); }
  // Both inputs share one silent buffer and both outputs another, sized by copying the first. With
  // 0 frames the vectors are empty and data() may be null.
  void block(int32_t frames) {
    std::vector<float> in(static_cast<std::size_t>(frames), 0.0f), out(in);
    processStereo(in.data(), in.data(), out.data(), out.data(), frames);
  }
};

}  // namespace

TEST(Lifecycle, FreshKelvaneHoldsItsDefaults) {
  // Built directly, without a host, so the rate, block size and null notifier below are what
  // construction alone leaves.
  kelvane::Kelvane fx;
  EXPECT_FALSE(fx.prepared);
  EXPECT_FALSE(fx.resetPending.load());
  EXPECT_EQ(fx.currentProgram, 0);
  EXPECT_EQ(fx.midiInCount, 0);
  EXPECT_EQ(fx.midiOutCount, 0);
  EXPECT_EQ(fx.hostSampleRate, 44100.0);
  EXPECT_EQ(fx.maxBlockSize, 128);
  EXPECT_STREQ(fx.name, "Kelvane");
  EXPECT_STREQ(fx.vendor, "QUORVEX");
  EXPECT_EQ(fx.tailSize, 4096);
  EXPECT_EQ(fx.notifier, nullptr);
  for (int32_t role : {fx.lockSwitchA, fx.mpeEnabledParam, fx.mpeZoneParam, fx.mpeChannelsParam,
                       fx.mpeBendRangeParam, fx.lockSwitchB}) {
    // -1 marks a role that no parameter has taken.
    EXPECT_EQ(role, -1);
  }
  for (int32_t role : fx.reservedRoles) EXPECT_EQ(role, -1);
  EXPECT_TRUE(fx.lockGroups.empty());
  EXPECT_TRUE(fx.chunkBuffer.empty());
  EXPECT_TRUE(fx.descriptorText.empty());
  EXPECT_EQ(fx.numParams(), 12);
  EXPECT_EQ(fx.numPrograms(), 10);
  EXPECT_EQ(fx.paramValues.size(), fx.params.size());
}

TEST(Lifecycle, ResumeTwicePreparesOnceAndResetsTwice) {
  CountingHost host;
  host.resume();
  host.resume();
  ASSERT_EQ(host.fx().prepares.size(), 1u);
  EXPECT_EQ(host.fx().prepares[0].sampleRate, 44100.0);
  EXPECT_EQ(host.fx().prepares[0].maxBlockSize, 128);
  EXPECT_EQ(host.fx().resets, 2);
  host.dispatch(effMainsChanged, 0, 0);  // suspend does nothing
  EXPECT_EQ(host.fx().resets, 2);
}

TEST(Lifecycle, FirstBlockWithoutResumePreparesLazily) {
  CountingHost host;
  host.block(32);
  ASSERT_EQ(host.fx().prepares.size(), 1u);
  EXPECT_EQ(host.fx().prepares[0].maxBlockSize, 128);
  // Lazy preparation does not imply a reset.
  EXPECT_EQ(host.fx().resets, 0);
  EXPECT_EQ(host.fx().processes, 1);
  EXPECT_TRUE(host.fx().prepared);
}

TEST(Lifecycle, ZeroFrameBlockDoesNothing) {
  CountingHost host;
  host.block(0);
  // An empty block must not use up the lazy preparation, which would otherwise run without any
  // audio to size it by.
  EXPECT_TRUE(host.fx().prepares.empty());
  EXPECT_EQ(host.fx().processes, 0);
  EXPECT_FALSE(host.fx().prepared);
}

TEST(Lifecycle, SampleRateChangeBetweenBlocksPreparesAtTheNextBlock) {
  CountingHost host;
  host.resume();
  host.setSampleRate(48000.0f);
  EXPECT_FALSE(host.fx().prepared);
  EXPECT_EQ(host.fx().prepares.size(), 1u);  // nothing happens until the next block
  host.block(16);
  ASSERT_EQ(host.fx().prepares.size(), 2u);
  EXPECT_EQ(host.fx().prepares[1].sampleRate, 48000.0);
}

TEST(Lifecycle, BlockSizeZeroThenABlockPreparesWithTheBlockLength) {
  CountingHost host;
  host.setBlockSize(0);
  host.block(256);
  ASSERT_EQ(host.fx().prepares.size(), 1u);
  // The block's length has to raise the maximum before preparation runs; in the other order the
  // effect would be prepared for 0 frames.
  EXPECT_EQ(host.fx().prepares[0].maxBlockSize, 256);
  EXPECT_EQ(host.fx().maxBlockSize, 256);
}

TEST(Lifecycle, LongerBlockGrowsMaxBlockSizeWithoutPreparing) {
  CountingHost host;
  host.resume();
  host.block(512);
  EXPECT_EQ(host.fx().maxBlockSize, 512);
  EXPECT_EQ(host.fx().prepares.size(), 1u);
  // The rate is the same as before, but setting it still clears the prepared flag. The next block
  // then prepares with the grown maximum of 512, not with its own 64 frames.
  host.setSampleRate(44100.0f);
  host.block(64);
  ASSERT_EQ(host.fx().prepares.size(), 2u);
  EXPECT_EQ(host.fx().prepares[1].maxBlockSize, 512);
}

TEST(Lifecycle, PendingResetRunsOnceBeforeTheNextBlock) {
  CountingHost host;
  host.resume();
  // Taken after resume, which has already counted a reset of its own.
  const int before = host.fx().resets;
  host.fx().resetPending.store(true);
  // The request is a flag and not a counter, so storing it twice still gives one reset.
  host.fx().resetPending.store(true);
  host.block(8);
  EXPECT_EQ(host.fx().resets, before + 1);
  host.block(8);
  EXPECT_EQ(host.fx().resets, before + 1);
}

TEST(Lifecycle, PluginLogWritesPrefixMessageAndNewline) {
  testing::internal::CaptureStderr();
  mpc::pluginLog("Kelvane: %s %d", "parameter count", 12);
  fflush(stderr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[plugin] Kelvane: parameter count 12\n");
}

namespace {

struct ThrowingConstruction : CountingEffect {
  // The base part is complete when this throws, so unwinding destroys it again before the failure
  // is turned into a null effect.
  ThrowingConstruction() { throw std::bad_alloc(); }
};

// Opens normally and fails in each block, so the exception starts inside a processing call.
struct ThrowingProcess : CountingEffect {
  void process(const mpc::BlockContext&) override { throw std::runtime_error("fault in process"); }
};

}  // namespace

TEST(Lifecycle, ConstructionFailureGivesNullAndNoException) {
  HeadlessHost host(&openTestEffect<ThrowingConstruction>);
  EXPECT_EQ(host.open(), nullptr);
}

TEST(Lifecycle, ExceptionNeverCrossesIntoTheHost) {
  HeadlessHost host(&openTestEffect<ThrowingProcess>);
  // Without an opened effect there would be no process to throw, so the test stops here if opening
  // fails.
  ASSERT_NE(host.open(), nullptr);
  float buffer[16] = {};
  EXPECT_NO_THROW(host.processStereo(buffer, buffer, buffer, buffer, 16));
}
