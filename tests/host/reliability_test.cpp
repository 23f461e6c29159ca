// What a careless or hostile host can hand the plug-in: bad audio, bad
// values, bad rates and block sizes, every opcode with null and out-of-range
// arguments, many instances at once, a long soak, and two threads at once.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/headless_host.h"
#include "tests/support/host_rounding.h"

using testing_host::HeadlessHost;

namespace {

constexpr float kOutputBound = 0.69984f;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr intptr_t kDescriptorCode = 0x4D506373;  // 'MPcs'

bool bounded(const std::vector<float>& samples) {
  return std::all_of(samples.begin(), samples.end(),
                     [](float s) { return s >= -kOutputBound && s <= kOutputBound; });
}

// Drives one instance with generated audio and keeps every output.
struct Session {
  explicit Session(float rate = 44100.0f, int32_t block = 128) {
    host.open();
    host.setSampleRate(rate);
    host.setBlockSize(block);
    host.resume();
  }
  // Processes one block of frames of a fixed two-tone signal plus noise.
  void run(int32_t frames, float gain = 0.5f) {
    inL.resize(static_cast<std::size_t>(frames));
    inR.resize(inL.size());
    outL.assign(inL.size(), 0.0f);
    outR.assign(inL.size(), 0.0f);
    for (auto& s : inL) {
      s = gain * std::sin(phase) + 0.05f * noise(rng);
      phase += 0.043f;
    }
    for (std::size_t i = 0; i < inR.size(); ++i) inR[i] = 0.8f * inL[i];
    host.processStereo(inL.data(), inR.data(), outL.data(), outR.data(), frames);
  }
  bool outputsBounded() const { return bounded(outL) && bounded(outR); }
  bool chunkRoundTrips() {
    const std::vector<uint8_t> saved = host.chunk();
    if (saved.empty() || host.restoreChunk(saved) != 1) return false;
    return host.chunk() == saved;
  }

  HeadlessHost host;
  std::vector<float> inL, inR, outL, outR;
  float phase = 0.0f;
  std::mt19937 rng{7};
  std::uniform_real_distribution<float> noise{-1.0f, 1.0f};
};

}  // namespace

TEST(Reliability, BadAudioNeverEscapesTheOutputRange) {
  struct Case {
    const char* name;
    float value;
  };
  const Case cases[] = {{"NaN", kNaN},
                        {"+inf", kInf},
                        {"-inf", -kInf},
                        {"1e30", 1e30f},
                        {"-1e30", -1e30f},
                        {"denormal", std::numeric_limits<float>::denorm_min()},
                        {"max", std::numeric_limits<float>::max()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.host.setParameter(7, 0.6f);
    s.host.setParameter(8, 0.6f);
    s.run(256);
    // Every tenth sample is the bad value, then freeze on what was captured.
    std::vector<float> in(512);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = i % 10 == 0 ? c.value : 0.3f;
    std::vector<float> outL(in.size()), outR(in.size());
    s.host.processStereo(in.data(), in.data(), outL.data(), outR.data(), 512);
    EXPECT_TRUE(bounded(outL) && bounded(outR));
    s.host.setParameter(1, 1.0f);
    for (int b = 0; b < 200; ++b) {
      s.run(128);
      ASSERT_TRUE(s.outputsBounded()) << "block " << b;
    }
    // Clean input afterwards still sounds: nothing stayed poisoned.
    s.host.setParameter(1, 0.0f);
    s.run(128);
    float peak = 0.0f;
    for (float v : s.outL) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    EXPECT_TRUE(s.chunkRoundTrips());
  }
}

TEST(Reliability, BadParameterValuesAreClampedOrIgnored) {
  const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, std::numeric_limits<float>::denorm_min(), 1.5f, -0.2f};
  Session s;
  for (float v : values) {
    for (int32_t i = -2; i < 14; ++i) s.host.setParameter(i, v);
    for (int32_t i = 0; i < 12; ++i) {
      const float stored = s.host.getParameter(i);
      EXPECT_TRUE(stored >= 0.0f && stored <= 1.0f) << "param " << i << " value " << v;
    }
    s.run(128);
    EXPECT_TRUE(s.outputsBounded()) << v;
  }
  EXPECT_TRUE(s.chunkRoundTrips());
}

TEST(Reliability, SampleRatesFromNonsenseToVeryHigh) {
  const float rates[] = {0.0f, -1.0f, kNaN, 8000.0f, 22050.0f, 192000.0f, 384000.0f};
  for (float rate : rates) {
    SCOPED_TRACE(rate);
    Session s(rate);
    s.host.setParameter(1, 1.0f);
    s.host.setParameter(6, 0.3f);
    for (int b = 0; b < 60; ++b) {
      s.run(128);
      ASSERT_TRUE(s.outputsBounded());
    }
    EXPECT_TRUE(s.chunkRoundTrips());
  }
}

// A rate that is no usable float (0 or subnormal, infinite) is ignored like 0
// or NaN: the instance goes on at the rate it had, sample for sample.
TEST(Reliability, SampleRatesThatAreNoUsableFloatAreIgnored) {
  const float rates[] = {0.0f, -1.0f, kNaN, kInf, -kInf, 1e-40f, std::numeric_limits<float>::denorm_min(), -0.0f};
  Session reference;
  reference.host.setParameter(1, 1.0f);
  std::vector<float> expected;
  for (int b = 0; b < 40; ++b) {
    reference.run(128);
    expected.insert(expected.end(), reference.outL.begin(), reference.outL.end());
  }
  for (float rate : rates) {
    SCOPED_TRACE(rate);
    Session s(rate);
    s.host.setParameter(1, 1.0f);
    std::vector<float> heard;
    for (int b = 0; b < 40; ++b) {
      s.run(128);
      heard.insert(heard.end(), s.outL.begin(), s.outL.end());
    }
    EXPECT_EQ(heard, expected);
  }
}

// A host thread in another rounding mode hears and reads exactly what one in
// round-to-nearest does, and gets its own mode back from every call.
TEST(Reliability, TheHostsRoundingModeChangesNothingAndIsKept) {
  struct Heard {
    std::vector<float> out;
    std::vector<float> normalized;
    std::vector<std::string> displays;
    std::vector<uint8_t> chunk;
  };
  // The input is made before the host's mode is set: only the plug-in's own
  // arithmetic may run in it.
  Session input;
  std::vector<float> inL, inR;
  for (int b = 0; b < 60; ++b) {
    input.run(128, 0.9f);
    inL.insert(inL.end(), input.inL.begin(), input.inL.end());
    inR.insert(inR.end(), input.inR.begin(), input.inR.end());
  }
  auto session = [&](int mode) {
    Session s;
    Heard heard;
    testing_host::HostRounding call(mode);
    call([&] { s.host.setProgram(3); });
    call([&] { s.host.typeValue(5, "2.5 s"); });   // release
    call([&] { s.host.typeValue(11, "-3.3"); });   // out
    call([&] { s.host.setParameter(7, 0.55f); });  // shimmer
    call([&] { s.host.setParameter(8, 0.45f); });  // sub
    call([&] { s.host.resume(); });
    std::vector<float> outL(128), outR(128);
    for (int b = 0; b < 60; ++b) {
      if (b == 20) call([&] { s.host.setParameter(1, 1.0f); });
      if (b == 45) call([&] { s.host.setParameter(1, 0.0f); });
      const std::size_t at = static_cast<std::size_t>(b) * 128;
      call([&] { s.host.processStereo(&inL[at], &inR[at], outL.data(), outR.data(), 128); });
      heard.out.insert(heard.out.end(), outL.begin(), outL.end());
      heard.out.insert(heard.out.end(), outR.begin(), outR.end());
    }
    for (int32_t i = 0; i < 12; ++i) {
      call([&] { heard.normalized.push_back(s.host.getParameter(i)); });
      call([&] { heard.displays.push_back(s.host.paramDisplay(i)); });
    }
    call([&] { heard.chunk = s.host.chunk(); });
    call([&] { s.host.restoreChunk(heard.chunk); });
    call([&] { heard.normalized.push_back(s.host.getParameter(5)); });
    EXPECT_EQ(call.lost(), 0) << "calls that left another rounding mode behind";
    return heard;
  };
  const Heard nearest = session(FE_TONEAREST);
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    const Heard heard = session(mode);
    EXPECT_EQ(heard.out, nearest.out);
    EXPECT_EQ(heard.normalized, nearest.normalized);
    EXPECT_EQ(heard.displays, nearest.displays);
    EXPECT_EQ(heard.chunk, nearest.chunk);
  }
}

TEST(Reliability, BlockSizesFromOneToSixteenThousand) {
  Session s;
  s.host.setParameter(1, 1.0f);
  for (int32_t frames : {1, 2, 3, 7, 64, 127, 128, 129, 1000, 4096, 8192, 16384}) {
    s.run(frames);
    ASSERT_TRUE(s.outputsBounded()) << frames;
  }
  std::mt19937 rng(3);
  std::uniform_int_distribution<int32_t> size(1, 2048);
  for (int b = 0; b < 200; ++b) {
    s.run(size(rng));
    ASSERT_TRUE(s.outputsBounded());
    if (b % 37 == 0) s.host.setParameter(1, s.host.getParameter(1) > 0.5f ? 0.0f : 1.0f);
  }
  EXPECT_TRUE(s.chunkRoundTrips());
}

TEST(Reliability, EveryOpcodeWithNullAndOutOfRangeArguments) {
  Session s;
  alignas(16) char buffer[4096];
  for (int32_t opcode = -100; opcode <= 200; ++opcode) {
    if (opcode == effClose) continue;
    for (int32_t index : {-1, 12, 1000, std::numeric_limits<int32_t>::min()}) {
      for (intptr_t value : {intptr_t{0}, intptr_t{-1}, intptr_t{99}}) {
        // The chunk request reads `value` bytes, so it only gets a null pointer here.
        s.host.dispatch(opcode, index, value, nullptr, 0.0f);
        if (opcode == effSetChunk || opcode == effProcessEvents || opcode == effVendorSpecific) continue;
        std::fill(std::begin(buffer), std::end(buffer), '\0');
        s.host.dispatch(opcode, index, value, buffer, 0.0f);
      }
    }
    s.run(32);
    ASSERT_TRUE(s.outputsBounded()) << "after opcode " << opcode;
  }
  EXPECT_EQ(s.host.effect()->numParams, 12);
  EXPECT_TRUE(s.chunkRoundTrips());
}

TEST(Reliability, NullBufferArrays) {
  Session s;
  std::vector<float> left(64, 0.25f), right(64, 0.25f);
  float* channels[2] = {left.data(), right.data()};
  float* halfNull[2] = {left.data(), nullptr};
  s.host.processReplacing(nullptr, nullptr, 64);
  s.host.processReplacing(channels, nullptr, 64);
  s.host.processReplacing(nullptr, channels, 64);
  EXPECT_TRUE(bounded(left) && bounded(right));
  s.host.processReplacing(halfNull, halfNull, 64);
  s.run(64);
  EXPECT_TRUE(s.outputsBounded());
}

TEST(Reliability, ManyInstancesMatchTheSameInstanceRunAlone) {
  constexpr int kInstances = 64;
  constexpr int kBlocks = 40;
  // The reference: each configuration run by itself.
  auto configure = [](Session& s, int n) {
    s.host.dispatch(effSetProgram, 0, n % 10);
    s.host.setParameter(7, static_cast<float>(n % 5) / 5.0f);
  };
  auto freezeAt = [](int n) { return 5 + n % 11; };
  std::vector<std::vector<float>> alone(kInstances);
  for (int n = 0; n < kInstances; ++n) {
    Session s;
    configure(s, n);
    for (int b = 0; b < kBlocks; ++b) {
      if (b == freezeAt(n)) s.host.setParameter(1, 1.0f);
      s.run(128);
      alone[n].insert(alone[n].end(), s.outL.begin(), s.outL.end());
    }
  }
  // All at once, created in one order, processed interleaved, closed in another.
  std::vector<std::unique_ptr<Session>> sessions(kInstances);
  std::vector<int> order(kInstances);
  for (int n = 0; n < kInstances; ++n) order[n] = n;
  std::mt19937 rng(11);
  std::shuffle(order.begin(), order.end(), rng);
  for (int n : order) {
    sessions[n] = std::make_unique<Session>();
    configure(*sessions[n], n);
  }
  std::vector<std::vector<float>> together(kInstances);
  for (int b = 0; b < kBlocks; ++b) {
    std::shuffle(order.begin(), order.end(), rng);
    for (int n : order) {
      if (b == freezeAt(n)) sessions[n]->host.setParameter(1, 1.0f);
      sessions[n]->run(128);
      together[n].insert(together[n].end(), sessions[n]->outL.begin(), sessions[n]->outL.end());
    }
  }
  std::shuffle(order.begin(), order.end(), rng);
  for (int n : order) {
    EXPECT_EQ(together[n], alone[n]) << "instance " << n;
    sessions[n].reset();
  }
}

namespace {

// Under emulation the resident set is the emulator's, whose translation
// buffer the host backs with huge pages whenever it likes (a jump of up to
// 2 MB at any moment): there the program's own heap, in pages, stands in.
long residentPages() {
  const char* emulated = std::getenv("KELVANE_EMULATED");
  if (emulated != nullptr && std::string(emulated) == "1") {
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<long>((heap.uordblks + heap.hblkhd) / 4096);
  }
  long size = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident;
}

}  // namespace

// Ten minutes of 48 kHz audio with seeded random automation every block.
TEST(Reliability, SoakWithRandomAutomation) {
  constexpr float kRate = 48000.0f;
  constexpr int32_t kBlock = 256;
  const long totalBlocks = static_cast<long>(10 * 60 * kRate) / kBlock;
  Session s(kRate, kBlock);
  std::mt19937 rng(2026);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<uint8_t> saved;
  long pagesAfterWarmUp = 0;
  for (long b = 0; b < totalBlocks; ++b) {
    const float dice = unit(rng);
    if (dice < 0.02f) {
      s.host.setParameter(1, s.host.getParameter(1) > 0.5f ? 0.0f : 1.0f);
    } else if (dice < 0.025f) {
      s.host.dispatch(effSetProgram, 0, static_cast<intptr_t>(unit(rng) * 10.0f));
    } else if (dice < 0.03f) {
      saved = s.host.chunk();
    } else if (dice < 0.033f && !saved.empty()) {
      ASSERT_EQ(s.host.restoreChunk(saved), 1);
    }
    s.host.setParameter(static_cast<int32_t>(unit(rng) * 12.0f), unit(rng));
    s.run(kBlock, 0.9f * unit(rng));
    ASSERT_TRUE(s.outputsBounded()) << "block " << b;
    s.host.clearCalls();  // the test host's own record of calls would grow otherwise
    if (b == 2000) pagesAfterWarmUp = residentPages();
  }
  // Memory stays flat: nothing grows with the length of the run. Under the
  // address sanitizer freed memory sits in quarantine and resident memory grows
  // anyway; its leak checker covers that build instead.
#if !defined(__SANITIZE_ADDRESS__)
  const long pagesAtEnd = residentPages();
  EXPECT_LE(pagesAtEnd, pagesAfterWarmUp + 64) << "resident pages grew from " << pagesAfterWarmUp;
#else
  (void)pagesAfterWarmUp;
#endif
  EXPECT_TRUE(s.chunkRoundTrips());
}

TEST(Reliability, ParametersProgramsAndTextsFromAnotherThreadWhileProcessing) {
  // The armhf tests run under qemu's user-mode emulation, which crashes in
  // pthread_create for dynamically linked programs on this toolchain; the
  // native and thread-sanitizer builds run this test.
  const char* emulated = std::getenv("KELVANE_EMULATED");
  if (emulated != nullptr && std::string(emulated) == "1") GTEST_SKIP() << "threads cannot start under the emulator";
  constexpr long kBlocks = 3000;
  Session s;
  s.host.setParameter(7, 0.5f);
  s.host.setParameter(8, 0.5f);
  std::atomic<long> blocksRun{0};
  std::thread control([&] {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    char text[64];
    // Keeps going for as long as blocks are being processed.
    for (long i = 0; blocksRun.load() < kBlocks; ++i) {
      const auto index = static_cast<int32_t>(unit(rng) * 12.0f);
      switch (i % 4) {
        case 0:
          s.host.setParameter(index, unit(rng));
          break;
        case 1:
          std::snprintf(text, sizeof text, "%g", static_cast<double>(unit(rng) * 100.0f));
          s.host.typeValue(index, text);
          break;
        case 2:
          if (i % 40 == 2) s.host.dispatch(effSetProgram, 0, static_cast<intptr_t>(unit(rng) * 10.0f));
          break;
        default:
          s.host.dispatch(effGetParamDisplay, index, 0, text);
          s.host.getParameter(index);
          break;
      }
    }
  });
  bool allBounded = true;
  for (long b = 0; b < kBlocks; ++b) {
    s.run(128);
    allBounded = allBounded && s.outputsBounded();
    blocksRun.store(b + 1);
  }
  control.join();
  EXPECT_TRUE(allBounded);
}
