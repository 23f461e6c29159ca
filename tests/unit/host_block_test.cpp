// The block driver as a host drives it, observed through test-only effects:
// buffers, trim, transport, MIDI delivery and sending, denormal flushing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/headless_host.h"
#include "tests/support/test_effects.h"

using testing_effects::CountingEffect;
using testing_effects::objectOf;
using testing_effects::openTestEffect;
using testing_host::EventList;
using testing_host::HeadlessHost;

namespace {

// Differs from zero and from the input fills used here, so a sample that still holds it was
// neither cleared nor overwritten.
constexpr float kUntouched = 7.0f;

// Writes a known pattern (or nothing) and remembers what the outputs held when
// process was entered.
struct BufferEffect : CountingEffect {
  // Each channel is copied into atEntry before the effect writes to it, so the copy shows what the
  // driver had put there.
  void process(const mpc::BlockContext& context) override {
    CountingEffect::process(context);
    sawInputs = context.inputs;
    sawOutputs = context.outputs;
    atEntry.clear();
    // The pointers are already recorded at this point, so a test can still check that a null array
    // arrived; atEntry stays empty.
    if (context.outputs == nullptr) return;
    for (int32_t k = 0; k < context.numOutputs; ++k) {
      float* out = context.outputs[k];
      // A null channel adds an empty vector, which keeps the index in atEntry equal to the channel
      // number.
      atEntry.emplace_back(out == nullptr ? std::vector<float>{}
                                          : std::vector<float>(out, out + context.numFrames));
      // Copy and write share one pass over the channels. With writes on and one buffer passed for
      // both outputs, the copy for channel 1 would already hold the pattern of channel 0.
      if (out == nullptr || !writes) continue;
      for (int32_t i = 0; i < context.numFrames; ++i) out[i] = pattern(k, i);
    }
  }
  // The value is never zero and differs by channel, so silence or swapped channels show up. Frame
  // 3 gives 4 * 0.125 = 0.5 on channel 0 and 4 * -0.375 = -1.5 on any other. Both factors are
  // exact in binary, which lets the tests compare with equality.
  static float pattern(int32_t channel, int32_t frame) {
    return (static_cast<float>(frame) + 1.0f) * (channel == 0 ? 0.125f : -0.375f);
  }
  // Off by default, so whatever the outputs hold after a block is then the work of the driver
  // alone.
  bool writes = false;
  // Kept to be compared with null after the block. They point at arrays owned by the test, so they
  // must not be followed once those are gone.
  float** sawInputs = nullptr;
  float** sawOutputs = nullptr;
  std::vector<std::vector<float>> atEntry;
};

struct BufferHost : HeadlessHost {
  // Opening here means fx() has an effect to return as soon as the host is constructed.
  BufferHost() : HeadlessHost(&openTestEffect<BufferEffect>) { open(); }
  BufferEffect& fx() { return objectOf<BufferEffect>(effect()); }
};

std::vector<float> filled(std::size_t n, float value) { return std::vector<float>(n, value); }

}  // namespace

TEST(BlockDriver, OutOfPlaceOutputsAreClearedBeforeProcess) {
  BufferHost host;
  auto inL = filled(32, 0.5f), inR = filled(32, -0.5f);
  auto outL = filled(32, kUntouched), outR = filled(32, kUntouched);
  host.processStereo(inL.data(), inR.data(), outL.data(), outR.data(), 32);
  // Stops the test on a wrong channel count, because the next lines index both entries.
  ASSERT_EQ(host.fx().atEntry.size(), 2u);
  EXPECT_EQ(host.fx().atEntry[0], filled(32, 0.0f));
  EXPECT_EQ(host.fx().atEntry[1], filled(32, 0.0f));
  // An effect that writes nothing leaves silence, and the inputs stay as they were.
  EXPECT_EQ(outL, filled(32, 0.0f));
  EXPECT_EQ(outR, filled(32, 0.0f));
  EXPECT_EQ(inL, filled(32, 0.5f));
  EXPECT_EQ(inR, filled(32, -0.5f));
}

TEST(BlockDriver, BuffersSharedWithAnInputKeepTheInput) {
  BufferHost host;
  // Three fills with different values: the value found at entry tells which buffer it came from
  // and whether it was cleared.
  auto a = filled(16, 0.25f), b = filled(16, -0.75f), c = filled(16, kUntouched);
  struct Case {
    const char* what;
    float* outputs[2];
    std::vector<float> expectAtEntry[2];
  };
  // An output is kept if it is any of the inputs, not just the one with the same index. In the
  // crossed case output 0 is b, which is input 1, so it enters with -0.75. In the last case c
  // matches neither input and is cleared, while a is kept beside it.
  const Case cases[] = {
      {"in place", {a.data(), b.data()}, {filled(16, 0.25f), filled(16, -0.75f)}},
      {"crossed", {b.data(), a.data()}, {filled(16, -0.75f), filled(16, 0.25f)}},
      {"one shared", {c.data(), a.data()}, {filled(16, 0.0f), filled(16, 0.25f)}},
  };
  for (const Case& test : cases) {
    std::fill(a.begin(), a.end(), 0.25f);  // refilled in place: the cases hold these buffers
    std::fill(b.begin(), b.end(), -0.75f);
    std::fill(c.begin(), c.end(), kUntouched);
    float* inputs[2] = {a.data(), b.data()};
    // The cases are const, and the call takes an array of writable pointers, so the two pointers
    // are copied out first.
    float* outputs[2] = {test.outputs[0], test.outputs[1]};
    host.processReplacing(inputs, outputs, 16);
    ASSERT_EQ(host.fx().atEntry.size(), 2u) << test.what;
    EXPECT_EQ(host.fx().atEntry[0], test.expectAtEntry[0]) << test.what;
    EXPECT_EQ(host.fx().atEntry[1], test.expectAtEntry[1]) << test.what;
  }
}

TEST(BlockDriver, MissingArraysAndChannelsAreNotTouched) {
  BufferHost host;
  host.fx().writes = true;
  // Halving is exact in floating point, so the product below can be compared with equality.
  host.fx().trim = 0.5f;
  auto in = filled(8, 0.5f), out = filled(8, kUntouched);

  // A null channel pointer is skipped by the clearing and the trim.
  float* inputs[2] = {in.data(), in.data()};
  float* outputs[2] = {nullptr, out.data()};
  host.processReplacing(inputs, outputs, 8);
  EXPECT_EQ(host.fx().processes, 1);
  // The surviving buffer sits at index 1, so it carries the pattern of channel 1 even though
  // channel 0 is null: frame 0 holds -0.375 * 0.5 = -0.1875.
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], BufferEffect::pattern(1, i) * 0.5f);

  // No output array: nothing is written, but the block runs as any other.
  host.processReplacing(inputs, nullptr, 8);
  EXPECT_EQ(host.fx().processes, 2);
  EXPECT_EQ(host.fx().sawOutputs, nullptr);
  EXPECT_EQ(in, filled(8, 0.5f));

  // No input array: the outputs are cleared (they match no input) and process sees the null.
  out = filled(8, kUntouched);
  float* both[2] = {out.data(), out.data()};
  // With the effect writing nothing, zeros in the buffer can come from the clearing alone. The
  // trim of 0.5 is still set but leaves zero as it is.
  host.fx().writes = false;
  host.processReplacing(nullptr, both, 8);
  EXPECT_EQ(host.fx().processes, 3);
  EXPECT_EQ(host.fx().sawInputs, nullptr);
  EXPECT_EQ(out, filled(8, 0.0f));

  // With neither array there is nothing to clear or trim, yet process is still entered, which the
  // count of 4 shows.
  host.processReplacing(nullptr, nullptr, 8);
  EXPECT_EQ(host.fx().processes, 4);
}

TEST(BlockDriver, TrimMultipliesEverySampleOfEveryOutput) {
  BufferHost host;
  host.fx().writes = true;
  // Unlike 0.5 this factor is not exact in binary, so the equality checks below also pin the trim
  // to a single float multiplication of each sample.
  host.fx().trim = 0.69984f;
  // 300 is no multiple of 8 or 16, so a trim loop that worked in such groups would also have to
  // finish a remainder.
  constexpr int32_t kFrames = 300;
  auto in = filled(kFrames, 0.0f), outL = filled(kFrames, kUntouched), outR = filled(kFrames, kUntouched);
  host.processStereo(in.data(), in.data(), outL.data(), outR.data(), kFrames);
  for (int32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(outL[static_cast<std::size_t>(i)], BufferEffect::pattern(0, i) * 0.69984f) << i;
    ASSERT_EQ(outR[static_cast<std::size_t>(i)], BufferEffect::pattern(1, i) * 0.69984f) << i;
  }

  // One buffer passed for both outputs is trimmed once.
  auto shared = filled(16, kUntouched);
  float* sharedOutputs[2] = {shared.data(), shared.data()};
  float* inputs[2] = {in.data(), in.data()};
  host.processReplacing(inputs, sharedOutputs, 16);
  for (int32_t i = 0; i < 16; ++i) {
    // Channel 1 is written last, so its pattern is what remains in the shared buffer. Frame 0 is
    // -0.375 * 0.69984; trimming once per channel pointer would multiply by 0.69984 a second time
    // and fail here.
    ASSERT_EQ(shared[static_cast<std::size_t>(i)], BufferEffect::pattern(1, i) * 0.69984f) << i;
  }

  // In place, an effect that writes nothing still has its input trimmed.
  host.fx().writes = false;
  auto a = filled(64, 0.5f), b = filled(64, -1.0f);
  float* buffers[2] = {a.data(), b.data()};
  host.processReplacing(buffers, buffers, 64);
  // The buffers are inputs as well as outputs, so they skip the clearing and reach the trim with
  // the fill values intact.
  EXPECT_EQ(a, filled(64, 0.5f * 0.69984f));
  EXPECT_EQ(b, filled(64, -0.69984f));
}

TEST(BlockDriver, ZeroAndNegativeFrameCountsDoNothing) {
  BufferHost host;
  EventList events;
  events.addMidi(3, 0x90, 60, 100);
  // This queues the message and runs no block, so it is pending when the empty blocks below
  // arrive.
  host.dispatch(effProcessEvents, 0, 0, events.list());
  auto in = filled(4, 0.5f), out = filled(4, kUntouched);
  for (int32_t frames : {0, -1, -512}) {
    host.processStereo(in.data(), in.data(), out.data(), out.data(), frames);
  }
  EXPECT_EQ(host.fx().processes, 0);
  // An empty block returns before the time request, so it costs the host no callback.
  EXPECT_TRUE(host.callsWithOpcode(audioMasterGetTime).empty());
  // The fill is still there, so the clearing did not run either.
  EXPECT_EQ(out, filled(4, kUntouched));
  // The queued message waits for the next real block.
  host.processStereo(in.data(), in.data(), out.data(), out.data(), 4);
  ASSERT_EQ(host.fx().events.size(), 1u);
  // Offset 3 is the last frame of a block of 4, so it arrives without being clamped.
  EXPECT_EQ(host.fx().events[0].offset, 3);
}

namespace {

// Logs the order in which the driver calls the effect.
struct OrderEffect : CountingEffect {
  void prepare(double rate, int32_t blockSize) override {
    CountingEffect::prepare(rate, blockSize);
    log += "prepare ";
  }
  void reset() override {
    CountingEffect::reset();
    log += "reset ";
  }
  void process(const mpc::BlockContext& context) override {
    CountingEffect::process(context);
    log += "process ";
  }
  // Logged as well, to show when in the block the trim is read. Returning 1 leaves the samples as
  // they are.
  float outputTrim() override {
    log += "trim ";
    return 1.0f;
  }
  std::string log;
};

}  // namespace

TEST(BlockDriver, PreparesThenResetsThenGrowsTheBlockSizeThenProcesses) {
  HeadlessHost host(&openTestEffect<OrderEffect>);
  auto& fx = objectOf<OrderEffect>(host.open());
  // Requests a reset by hand, so that the block has both a prepare and a reset to carry out and
  // their order can be seen.
  fx.resetPending.store(true);
  auto buffer = filled(512, 0.0f);
  host.processStereo(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 512);
  // The trim is asked for after process, so an effect can base it on the block it has just
  // rendered. The space at the end belongs to the logged text.
  EXPECT_EQ(fx.log, "prepare reset process trim ");
  ASSERT_EQ(fx.prepares.size(), 1u);
  EXPECT_EQ(fx.prepares[0].maxBlockSize, 128);  // the block grows the size only after preparing
  // The size went from 128 to 512 without a second prepare, as the single entry in prepares shows.
  // An effect therefore can't count on prepare to announce a larger block.
  EXPECT_EQ(fx.maxBlockSize, 512);
  EXPECT_FALSE(fx.resetPending.load());
}

// --- Transport --------------------------------------------------------------------

TEST(BlockDriver, AsksTheHostForTimeOncePerBlockWithTheRequestMask) {
  BufferHost host;
  auto buffer = filled(16, 0.0f);
  // Drops the calls made while opening, so the list below holds those of the two blocks and
  // nothing else.
  host.clearCalls();
  host.processStereo(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 16);
  host.processStereo(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 16);
  const auto calls = host.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.opcode, audioMasterGetTime);
    EXPECT_EQ(call.index, 0);
    // The sum 512 + 1024 + 2048 + 4096 + 8192: the flags that the next test uses for ppq, tempo,
    // bar start, cycle positions and time signature.
    EXPECT_EQ(call.value, 15872);
    EXPECT_TRUE(call.ptrIsNull);
    EXPECT_EQ(call.opt, 0.0f);
    EXPECT_FALSE(call.effectIsNull);
  }
}

TEST(BlockDriver, TransportFollowsTheHostsTimeRecordAndFlags) {
  // The fields differ from the defaults of 120, 4/4 and zero, so a value taken over without its
  // flag is visible. The record stays the same for the cases below; just the flags change.
  VstTimeInfo info{};
  info.samplePos = 44100.0;
  info.ppqPos = 17.25;
  info.tempo = 97.5;
  info.barStartPos = 16.0;
  info.cycleStartPos = 8.0;
  info.cycleEndPos = 24.0;
  info.timeSigNumerator = 7;
  info.timeSigDenominator = 8;

  struct Case {
    const char* what;
    bool answer;
    int32_t flags;
    mpc::Transport expect;
  };
  // Fills a Transport from positional arguments, flags first. Several neighbours share a type, so
  // a swapped pair in a table row would compile without complaint.
  const auto transport = [](bool valid, bool playing, bool recording, bool looping, bool tempoValid, bool ppqValid,
                            double tempo, double ppq, double barStart, double loopStart, double loopEnd,
                            double samplePosition, int32_t numerator, int32_t denominator) {
    mpc::Transport t;
    t.valid = valid;
    t.playing = playing;
    t.recording = recording;
    t.looping = looping;
    t.tempoValid = tempoValid;
    t.ppqValid = ppqValid;
    t.tempo = tempo;
    t.ppqPosition = ppq;
    t.barStartPpq = barStart;
    t.loopStartPpq = loopStart;
    t.loopEndPpq = loopEnd;
    t.samplePosition = samplePosition;
    t.timeSigNumerator = numerator;
    t.timeSigDenominator = denominator;
    return t;
  };
  // Each flag lets through its own fields and the rest keep their defaults: with 1024 alone the
  // tempo is 97.5 and the meter stays 4/4. The sample position has no flag and is copied whenever
  // the host answers. The bar start arrives without ppqValid being set. With no answer the whole
  // Transport is the default, although info is filled in.
  const Case cases[] = {
      {"no answer", false, 0, mpc::Transport{}},
      {"no flags", true, 0, transport(true, false, false, false, false, false, 120, 0, 0, 0, 0, 44100, 4, 4)},
      {"tempo only", true, 1024, transport(true, false, false, false, true, false, 97.5, 0, 0, 0, 0, 44100, 4, 4)},
      {"ppq only", true, 512, transport(true, false, false, false, false, true, 120, 17.25, 0, 0, 0, 44100, 4, 4)},
      {"bars only", true, 2048, transport(true, false, false, false, false, false, 120, 0, 16, 0, 0, 44100, 4, 4)},
      {"cycle positions", true, 4096,
       transport(true, false, false, false, false, false, 120, 0, 0, 8, 24, 44100, 4, 4)},
      {"time signature", true, 8192, transport(true, false, false, false, false, false, 120, 0, 0, 0, 0, 44100, 7, 8)},
      {"playing", true, 2, transport(true, true, false, false, false, false, 120, 0, 0, 0, 0, 44100, 4, 4)},
      {"cycle active", true, 4, transport(true, false, false, true, false, false, 120, 0, 0, 0, 0, 44100, 4, 4)},
      {"recording", true, 8, transport(true, false, true, false, false, false, 120, 0, 0, 0, 0, 44100, 4, 4)},
      {"everything", true, 2 | 4 | 8 | 512 | 1024 | 2048 | 4096 | 8192,
       transport(true, true, true, true, true, true, 97.5, 17.25, 16, 8, 24, 44100, 7, 8)},
      // Bits the driver does not know change nothing.
      {"unknown bits", true, 1 | 16 | 256 | 16384,
       transport(true, false, false, false, false, false, 120, 0, 0, 0, 0, 44100, 4, 4)},
  };
  for (const Case& test : cases) {
    // A new host for each case keeps a transport from an earlier case from satisfying a later one.
    BufferHost host;
    info.flags = test.flags;
    host.timeInfo = test.answer ? &info : nullptr;
    auto buffer = filled(8, 0.0f);
    host.processStereo(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 8);
    const mpc::Transport& got = host.fx().lastTransport;
    const mpc::Transport& want = test.expect;
    SCOPED_TRACE(test.what);
    // Fields are compared one at a time, so a failure names the field as well as the case.
    // Equality on the doubles is fine because they are copied, not computed.
    EXPECT_EQ(got.valid, want.valid);
    EXPECT_EQ(got.playing, want.playing);
    EXPECT_EQ(got.recording, want.recording);
    EXPECT_EQ(got.looping, want.looping);
    EXPECT_EQ(got.tempoValid, want.tempoValid);
    EXPECT_EQ(got.ppqValid, want.ppqValid);
    EXPECT_EQ(got.tempo, want.tempo);
    EXPECT_EQ(got.ppqPosition, want.ppqPosition);
    EXPECT_EQ(got.barStartPpq, want.barStartPpq);
    EXPECT_EQ(got.loopStartPpq, want.loopStartPpq);
    EXPECT_EQ(got.loopEndPpq, want.loopEndPpq);
    EXPECT_EQ(got.samplePosition, want.samplePosition);
    EXPECT_EQ(got.timeSigNumerator, want.timeSigNumerator);
    EXPECT_EQ(got.timeSigDenominator, want.timeSigDenominator);
  }
}

TEST(BlockDriver, WithoutACallbackTheTransportIsTheDefault) {
  HeadlessHost host(&openTestEffect<BufferEffect>);
  // Passing false opens the effect without a host callback, so the block has nobody to ask for the
  // time and must not try.
  host.open(false);
  auto buffer = filled(8, 0.0f);
  host.processStereo(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 8);
  const mpc::Transport& t = objectOf<BufferEffect>(host.effect()).lastTransport;
  EXPECT_FALSE(t.valid);
  EXPECT_EQ(t.tempo, 120.0);
  EXPECT_EQ(t.timeSigNumerator, 4);
  EXPECT_EQ(t.timeSigDenominator, 4);
}

// --- MIDI delivery -----------------------------------------------------------------

TEST(BlockDriver, DeliversQueuedMidiSortedStablyAndClampedToTheBlock) {
  BufferHost host;
  EventList first;
  // Added out of order on purpose. The third data byte numbers the messages, so the result shows
  // which one landed where.
  first.addMidi(5, 0x90, 60, 1);
  first.addMidi(2, 0x90, 61, 2);
  host.dispatch(effProcessEvents, 0, 0, first.list());
  EventList second;  // messages accumulate over calls until the block
  second.addMidi(5, 0x80, 60, 3);
  second.addMidi(300, 0xB0, 7, 4);
  second.addMidi(-5, 0xC0, 9);
  second.addMidi(256, 0x90, 62, 5);
  host.dispatch(effProcessEvents, 0, 0, second.list());

  auto buffer = filled(256, 0.0f);
  host.processStereo(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 256);
  const auto& got = host.fx().events;
  ASSERT_EQ(got.size(), 6u);
  // The raw offsets sort to -5, 2, 5, 5, 256, 300 and are then clamped to 0 and 255. Clamping
  // first would make 300 and 256 equal, and the stable sort would leave byte 4 ahead of byte 5.
  // Bytes 1 and 3 at offset 5 keep their arrival order across the two calls.
  const int32_t offsets[] = {0, 2, 5, 5, 255, 255};
  const uint8_t lastBytes[] = {0, 2, 1, 3, 5, 4};  // sorted first, then clamped
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].offset, offsets[i]) << i;
    EXPECT_EQ(got[i].data[2], lastBytes[i]) << i;
  }
  EXPECT_EQ(got[0].size, 2);  // program change

  // Every message reaches exactly one block.
  host.processStereo(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 256);
  EXPECT_TRUE(host.fx().events.empty());
}

TEST(BlockDriver, ResumeDropsQueuedMidi) {
  BufferHost host;
  EventList events;
  events.addMidi(0, 0x90, 60, 100);
  host.dispatch(effProcessEvents, 0, 0, events.list());
  // Resume empties the queue, so notes sent before a restart don't sound after it. Offset 0 would
  // otherwise be due in the very next block.
  host.resume();
  auto buffer = filled(16, 0.0f);
  host.processStereo(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 16);
  EXPECT_TRUE(host.fx().events.empty());
}

// --- Outgoing MIDI -------------------------------------------------------------------

namespace {

// Produces one message per offset given, the way an effect appends to midiOut.
struct MidiOutEffect : CountingEffect {
  MidiOutEffect() { sendsMidi = true; }
  void process(const mpc::BlockContext& context) override {
    CountingEffect::process(context);
    for (int32_t offset : toSend) {
      // The offset doubles as the velocity, which ties each sent record to its entry in toSend.
      // The cast keeps the low eight bits, enough for the offsets used here.
      const uint8_t velocity = static_cast<uint8_t>(offset);
      // This assigns to an existing slot and does not append, so toSend must not hold more entries
      // than midiOut has room for.
      midiOut[static_cast<std::size_t>(midiOutCount)] = mpc::MidiEvent{offset, {0x90, 64, velocity}, 3};
      ++midiOutCount;
    }
  }
  std::vector<int32_t> toSend;
};

// A copy of a list handed to the host, taken inside the callback so that the checks don't rely on
// the sender's memory after it returns.
struct SentList {
  int32_t numEvents;
  intptr_t reserved;
  std::vector<std::vector<uint8_t>> records;  // the 32 bytes of each event
};

// Global because the callback is a plain function with no pointer to a test object.
// MidiOutInstance clears it, so just one instance should be in use at a time.
std::vector<SentList> sent;

// A minimal host: it answers the version, records MIDI lists and returns 0 to everything else, the
// time request included.
intptr_t recordingHost(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  if (opcode == audioMasterVersion) return 2400;
  if (opcode == audioMasterProcessEvents && ptr != nullptr) {
    const auto* list = static_cast<const VstEvents*>(ptr);
    SentList copy{list->numEvents, list->reserved, {}};
    VstEvent* const* entries = list->events;
    for (int32_t i = 0; i < list->numEvents; ++i) {
      // Taken as raw bytes so that fields the driver should leave zero are compared along with the
      // MIDI data.
      const auto* bytes = reinterpret_cast<const uint8_t*>(entries[i]);
      copy.records.emplace_back(bytes, bytes + sizeof(VstMidiEvent));
    }
    sent.push_back(copy);
  }
  return 0;
}

struct MidiOutInstance {
  // The effect is opened in the initializer and the list cleared in the body, so anything sent
  // during opening or left by an earlier test is dropped.
  MidiOutInstance() : effect(openTestEffect<MidiOutEffect>(&recordingHost)) { sent.clear(); }
  ~MidiOutInstance() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }
  MidiOutEffect& fx() { return objectOf<MidiOutEffect>(effect); }
  // Runs 32 frames in place with one buffer for both channels, so offsets 0 to 31 lie inside the
  // block.
  void block() {
    float buffer[32] = {};
    float* channels[2] = {buffer, buffer};
    effect->processReplacing(effect, channels, channels, 32);
  }
  AEffect* effect;
};

// Builds the expected event byte by byte; positions not set here must be zero. For offset 7, bytes
// 8 to 11 hold the integer 7 in the machine's byte order and byte 26 holds 7 again as the
// velocity.
std::vector<uint8_t> expectedRecord(int32_t offset) {
  std::vector<uint8_t> bytes(32, 0);
  bytes[0] = 1;   // type: MIDI
  bytes[4] = 32;  // byteSize
  std::memcpy(&bytes[8], &offset, 4);
  bytes[24] = 0x90;
  bytes[25] = 64;
  bytes[26] = static_cast<uint8_t>(offset);
  return bytes;
}

}  // namespace

TEST(BlockDriver, SendsProducedMidiAsOneListPerBlock) {
  MidiOutInstance instance;
  // Covers the first and the last frame of the block and two messages on the same frame, which
  // must stay separate records.
  instance.fx().toSend = {0, 7, 7, 31};
  instance.block();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].numEvents, 4);
  EXPECT_EQ(sent[0].reserved, 0);
  ASSERT_EQ(sent[0].records.size(), 4u);
  const int32_t offsets[] = {0, 7, 7, 31};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sent[0].records[i], expectedRecord(offsets[i])) << i;
  // The count is back at zero after sending; otherwise the next block would add its messages
  // behind the old ones.
  EXPECT_EQ(instance.fx().midiOutCount, 0);

  // Nothing produced, nothing sent.
  instance.fx().toSend.clear();
  instance.block();
  EXPECT_EQ(sent.size(), 1u);
}

TEST(BlockDriver, MidiIsNotSentWithoutSendsMidiAndIsDiscardedByTheNextBlock) {
  MidiOutInstance instance;
  instance.fx().sendsMidi = false;
  instance.fx().toSend = {1, 2};
  instance.block();
  EXPECT_TRUE(sent.empty());
  // Turning sending on now would expose leftovers: the two messages of the first block would go
  // out here if the driver had not discarded them before this process.
  instance.fx().sendsMidi = true;
  instance.fx().toSend.clear();
  instance.block();
  EXPECT_TRUE(sent.empty());
}

// --- Denormals ---------------------------------------------------------------------

namespace {

// Products and inputs below the smallest normal float, computed at run time.
volatile float tinyFactor = 1e-30f;
// The factors multiply to about 1e-40, below the smallest normal float of about 1.2e-38 but still
// representable as a denormal. The result is therefore nonzero unless flushing is on. Being
// volatile, they can't be multiplied ahead of time under other settings.
volatile float smallFactor = 1e-10f;
volatile float denormalInput = 1e-40f;
volatile float one = 1.0f;

float underflowingProduct() { return tinyFactor * smallFactor; }
float denormalTimesOne() { return denormalInput * one; }

// Records the arithmetic state as seen from inside process, before the optional throw, so the
// readings exist in the throwing case too.
struct DenormalProbe : CountingEffect {
  void process(const mpc::BlockContext& context) override {
    CountingEffect::process(context);
    product = underflowingProduct();
    passedThrough = denormalTimesOne();
    rounding = std::fegetround();
    if (throws) throw std::runtime_error("fault in process");
  }
  // Starting values that the measurements can't produce, so a probe that never ran is not mistaken
  // for a flushed zero.
  float product = -1.0f;
  float passedThrough = -1.0f;
  int rounding = -1;
  bool throws = false;
};

}  // namespace

TEST(BlockDriver, BlocksRunFlushedAndRoundedToNearestAndGiveTheHostsStateBack) {
  // If the thread flushed denormals already, the checks after the block could not tell a restored
  // state from one left flushed.
  ASSERT_NE(underflowingProduct(), 0.0f) << "denormals already flushed before the block";
  for (int hostMode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    for (bool throws : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "host rounding " << hostMode << (throws ? ", process throws" : ""));
      HeadlessHost host(&openTestEffect<DenormalProbe>);
      host.open();
      auto& probe = objectOf<DenormalProbe>(host.effect());
      probe.throws = throws;
      // The caller's own control setting must survive the block unchanged.
      ASSERT_EQ(std::fesetround(hostMode), 0);
      auto buffer = filled(8, 0.0f);
      host.processStereo(buffer.data(), buffer.data(), buffer.data(), buffer.data(), 8);
      // The state is sampled straight after the block, before any other code could change it.
      const int roundingAfter = std::fegetround();
      const float productAfter = underflowingProduct();
      const float denormalAfter = denormalTimesOne();
      // Back to nearest before the expectations, so the rounding under test doesn't leak into the
      // test framework or later tests.
      std::fesetround(FE_TONEAREST);

      // Reaching this line with throws set shows that the exception did not escape the block call.
      // The host's rounding and denormal handling must come back on that path too.
      EXPECT_EQ(probe.processes, 1);
      EXPECT_EQ(probe.product, 0.0f);
      EXPECT_EQ(probe.passedThrough, 0.0f);
      EXPECT_EQ(probe.rounding, FE_TONEAREST);
      EXPECT_EQ(roundingAfter, hostMode);
      EXPECT_NE(productAfter, 0.0f);
      EXPECT_NE(denormalAfter, 0.0f);
    }
  }
}
