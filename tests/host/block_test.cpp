// Blocks handed to the built kelvane.so the ways hosts hand them over. The
// sound is not judged here; what a host can see of the driver is.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/headless_host.h"

using testing_host::HeadlessHost;

namespace {

// Runs blocks through the opened effect and judges each by the host calls it makes, with
// audioMasterGetTime as the sign that a block ran. KelvaneHost opens the effect as it is built,
// and timeRequests counts those calls. Calls pile up from the opening on, so a test clears them
// before processing when it counts what its own blocks asked for.
struct KelvaneHost : HeadlessHost {
  KelvaneHost() { EXPECT_NE(open(), nullptr); }
  std::size_t timeRequests() const { return callsWithOpcode(audioMasterGetTime).size(); }
};

}  // namespace

TEST(Blocks, EachBlockAsksForTheTimeOnceWithTheRequestMask) {
  KelvaneHost host;
  std::vector<float> in(256, 0.25f), outL(256), outR(256);
  host.clearCalls();
  for (int32_t frames : {1, 64, 256}) host.processStereo(in.data(), in.data(), outL.data(), outR.data(), frames);
  const auto calls = host.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.opcode, audioMasterGetTime);
    EXPECT_EQ(call.index, 0);
    // 0x3E00 is 512 + 1024 + 2048 + 4096 + 8192, the same bits that
    // MissingArraysAndChannelsDoNotCrash sets in its time info next to bit 2.
    EXPECT_EQ(call.value, 0x3E00);
    EXPECT_TRUE(call.ptrIsNull);
    EXPECT_EQ(call.opt, 0.0f);
  }
}

TEST(Blocks, ZeroAndNegativeFrameCountsAreIgnored) {
  KelvaneHost host;
  // The output starts at 7.0, so even a block that only wrote silence would show.
  std::vector<float> in(16, 0.25f), out(16, 7.0f);
  host.clearCalls();
  for (int32_t frames : {0, -1, -4096}) host.processStereo(in.data(), in.data(), out.data(), out.data(), frames);
  EXPECT_TRUE(host.calls().empty());
  EXPECT_EQ(out, std::vector<float>(16, 7.0f));
}

TEST(Blocks, MissingArraysAndChannelsDoNotCrash) {
  KelvaneHost host;
  VstTimeInfo info{};
  info.flags = 2 | 512 | 1024 | 2048 | 4096 | 8192;
  info.tempo = 133.0;
  info.timeSigNumerator = 3;
  info.timeSigDenominator = 4;
  host.timeInfo = &info;
  std::vector<float> a(128, 0.5f), b(128, -0.5f);
  float* both[2] = {a.data(), b.data()};
  float* leftOnly[2] = {a.data(), nullptr};
  float* none[2] = {nullptr, nullptr};
  host.clearCalls();
  host.processReplacing(nullptr, both, 128);
  host.processReplacing(both, nullptr, 128);
  host.processReplacing(nullptr, nullptr, 128);
  host.processReplacing(leftOnly, leftOnly, 128);
  host.processReplacing(none, none, 128);
  host.processReplacing(both, both, 128);  // in place
  EXPECT_EQ(host.timeRequests(), 6u);      // every one of them ran as a block
}

TEST(Blocks, LongerBlocksThanAnnouncedAreProcessed) {
  KelvaneHost host;
  // The first block is 32 times the announced 64 frames. It must still ask for the time once, so
  // two blocks make two requests.
  host.setBlockSize(64);
  host.resume();
  std::vector<float> in(2048, 0.1f), outL(2048), outR(2048);
  host.clearCalls();
  host.processStereo(in.data(), in.data(), outL.data(), outR.data(), 2048);
  host.processStereo(in.data(), in.data(), outL.data(), outR.data(), 32);
  EXPECT_EQ(host.timeRequests(), 2u);
}
