// The LV2 binary's run() under the same counting as the VST callbacks: no
// allocation, free or lock while control ports change, freeze captures and
// releases, and after a re-activation. The binary is loaded with dlopen and
// driven through its descriptor, as a host's loader does.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <vector>

#include <lv2/core/lv2.h>

#include "tests/realtime/allocation_counter.h"
#include "tests/realtime/expect_none.h"

namespace {

constexpr uint32_t kFrames = 128;
// Ports 0 to 3 are the audio inputs and outputs, so kFreeze, with value 1, is port 5.
constexpr uint32_t kFirstControl = 4;
// The order must match the plug-in's control ports, because each value is both an offset from
// kFirstControl and an index into kDefaults and controls.
enum Control : uint32_t { kMode, kFreeze, kLevel, kDry, kFadeIn, kRelease, kFilter, kShimmer, kSub, kWidth, kDuck, kOut, kCount };
// The declared defaults, as a host sets the ports first.
constexpr float kDefaults[kCount] = {0, 0, 85, 100, 20, 700, 12000, 0, 0, 60, 0, 0};

class Lv2RealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW binds the library's symbols at load time, so no lazy binding falls inside a counted
    // block.
    library = dlopen(KELVANE_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    // The list ends at its null entry, so the plug-in is offered no host features.
    const LV2_Feature* features[] = {nullptr};
    handle = descriptor->instantiate(descriptor, 44100.0, KELVANE_LV2_BUNDLE "/", features);
    ASSERT_NE(handle, nullptr);
    for (uint32_t i = 0; i < kCount; ++i) {
      controls[i] = kDefaults[i];
      // The port keeps this address, so a test changes a control by writing to the array between
      // runs.
      descriptor->connect_port(handle, kFirstControl + i, &controls[i]);
    }
    descriptor->connect_port(handle, 0, in);
    descriptor->connect_port(handle, 1, in);
    descriptor->connect_port(handle, 2, outL);
    descriptor->connect_port(handle, 3, outR);
    descriptor->activate(handle);
  }
  void TearDown() override {
    // gtest calls TearDown even after a failed assertion in SetUp, hence the null checks. The
    // library closes last because the descriptor and its functions live in it.
    if (handle != nullptr) {
      descriptor->deactivate(handle);
      descriptor->cleanup(handle);
    }
    if (library != nullptr) dlclose(library);
  }

  // Runs n blocks and returns a copy of what they counted. The scope closes before the return, so
  // gtest's own allocations while reporting stay out of the counts.
  realtime::Counts blocks(int n) {
    realtime::resetCounts();
    {
      realtime::CountingScope scope;
      for (int b = 0; b < n; ++b) {
        for (uint32_t i = 0; i < kFrames; ++i) {
          // The position carries on across calls, so the input has no jump at block boundaries.
          const float t = static_cast<float>(position++);
          in[i] = 0.5f * std::sin(0.031f * t) + 0.2f * std::sin(0.0071f * t);
        }
        descriptor->run(handle, kFrames);
      }
    }
    return realtime::counts();
  }

  void* library = nullptr;
  const LV2_Descriptor* descriptor = nullptr;
  LV2_Handle handle = nullptr;
  float controls[kCount] = {};
  float in[kFrames] = {};
  float outL[kFrames] = {};
  float outR[kFrames] = {};
  uint64_t position = 0;
};

}  // namespace

using realtime::expectNone;

TEST_F(Lv2RealtimeTest, RunWithChangingPortsCapturesAndReactivation) {
  expectNone(blocks(32), "idle blocks, first port values stored");
  controls[kShimmer] = 55.0f;
  controls[kSub] = 45.0f;
  controls[kDuck] = 60.0f;
  for (int press = 0; press < 4; ++press) {
    expectNone(blocks(30), "before a press");
    controls[kFreeze] = 1.0f;
    expectNone(blocks(1), "the capture block");
    // Over the four presses this gives 300, 500, 700 and 900, while the filter steps down from
    // 9000 to 4500, so each hold sees new port values.
    controls[kRelease] = 300.0f + 200.0f * static_cast<float>(press);
    controls[kOut] = -0.5f * static_cast<float>(press);
    controls[kFilter] = 9000.0f - 1500.0f * static_cast<float>(press);
    expectNone(blocks(100), "held, with ports moving");
    controls[kFreeze] = 0.0f;
    expectNone(blocks(20), "releasing");
  }
  // NaN compares unequal even to itself, so a plain inequality test would see a change in each
  // block.
  controls[kLevel] = NAN;  // stored once, then unchanged
  expectNone(blocks(4), "a port that is not a number");
  // Runs outside the counted blocks, so these two calls may allocate. The ports stay connected,
  // and freeze was left at 0, so the 1 below is a new press.
  descriptor->deactivate(handle);
  descriptor->activate(handle);
  controls[kFreeze] = 1.0f;
  expectNone(blocks(8), "blocks after a re-activation");
}
