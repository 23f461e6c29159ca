// The audio path never allocates, frees or locks: blocks with freeze presses
// and captures, pitch-voice splices, resets after program changes and chunk
// restores, queued MIDI, and the parameter callbacks, all counted.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/realtime/allocation_counter.h"
#include "tests/realtime/expect_none.h"
#include "tests/support/headless_host.h"

namespace {

constexpr int32_t kFrames = 128;

// Static and left zeroed, so answering audioMasterGetTime costs nothing but an address; the
// plug-in reads the same record in every block.
VstTimeInfo timeInfo{};

// A host callback that itself never allocates, so every count is the plug-in's.
intptr_t quietHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  if (opcode == audioMasterVersion) return 2400;
  if (opcode == audioMasterGetTime) return reinterpret_cast<intptr_t>(&timeInfo);
  return 0;
}

// Each test gets a fixture of its own and thus a fresh plug-in instance, opened in SetUp and
// closed in TearDown. Only code inside a CountingScope is counted, so tests may allocate freely
// between calls to blocks().
class RealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    effect = testing_host::PluginLibrary::built().entry()(&quietHost);
    ASSERT_NE(effect, nullptr);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    // 128 * 1024 = 131072 samples, filled here because push_back allocates and must not happen
    // while counting is armed.
    for (int32_t i = 0; i < kFrames * 1024; ++i) {
      signal.push_back(0.5f * std::sin(0.031f * static_cast<float>(i)) +
                       0.2f * std::sin(0.0071f * static_cast<float>(i)));
    }
  }
  void TearDown() override { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

  // Processes n blocks with counting armed; returns what was counted.
  realtime::Counts blocks(int n) {
    // Starts from zero, so whatever the plug-in allocated in dispatcher or setParameter calls
    // since the last count is left out.
    realtime::resetCounts();
    {
      realtime::CountingScope scope;
      for (int b = 0; b < n; ++b) {
        // The modulus is 131072 - 128 = 130944, or 1023 blocks, so a block that starts at the last
        // possible place, 130816, still ends inside the vector. The position carries on from call
        // to call and wraps after 1023 blocks.
        float* in = signal.data() + (position % (signal.size() - kFrames));
        position += kFrames;
        float* inputs[2] = {in, in};
        float* outputs[2] = {outL, outR};
        effect->processReplacing(effect, inputs, outputs, kFrames);
      }
    }
    return realtime::counts();
  }

  realtime::Counts parameterCalls() {
    realtime::resetCounts();
    {
      realtime::CountingScope scope;
      for (int32_t i = 0; i < effect->numParams; ++i) {
        // Each parameter is handed the value it already has, so both callbacks run with counting
        // armed while the test needs no knowledge of valid values.
        effect->setParameter(effect, i, effect->getParameter(effect, i));
      }
    }
    return realtime::counts();
  }

  AEffect* effect = nullptr;
  std::vector<float> signal;
  std::size_t position = 0;
  float outL[kFrames] = {};
  float outR[kFrames] = {};
};

}  // namespace

using realtime::expectNone;

TEST_F(RealtimeTest, CountingSeesThePluginsAllocations) {
  // The counter must see the plug-in's own calls, or every other check here
  // proves nothing: building a chunk allocates.
  realtime::resetCounts();
  {
    realtime::CountingScope scope;
    // The chunk pointer and the text buffer live on the stack, so the test's own side of these
    // calls adds nothing to the count.
    void* data = nullptr;
    effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
    char text[64];
    effect->dispatcher(effect, effGetParamDisplay, 2, 0, text, 0.0f);
  }
  EXPECT_GT(realtime::counts().allocations, 0u);
}

TEST_F(RealtimeTest, SteadyBlocksAndParameterCallbacks) {
  expectNone(blocks(64), "idle blocks");
  expectNone(parameterCalls(), "setParameter/getParameter");
  effect->setParameter(effect, 7, 0.55f);  // shimmer
  effect->setParameter(effect, 8, 0.45f);  // sub
  // 400 blocks are 51200 frames, a little over a second at 44.1 kHz.
  expectNone(blocks(400), "blocks with both pitch voices splicing");
}

TEST_F(RealtimeTest, FreezePressesCapturesAndReleases) {
  effect->setParameter(effect, 7, 0.55f);
  effect->setParameter(effect, 8, 0.45f);
  effect->setParameter(effect, 10, 0.6f);
  // One round is 40 + 1 + 120 + 20 = 181 blocks; six make 1086, so the input also wraps once on
  // the way.
  for (int press = 0; press < 6; ++press) {
    expectNone(blocks(40), "before a press");
    effect->setParameter(effect, 1, 1.0f);
    // Counted alone, so a failure names the first block after the press and not the hold that
    // follows.
    expectNone(blocks(1), "the capture block");
    expectNone(blocks(120), "held");
    effect->setParameter(effect, 1, 0.0f);
    expectNone(blocks(20), "releasing");
  }
}

TEST_F(RealtimeTest, ResetsAfterProgramChangesChunkRestoresAndResume) {
  for (int32_t program = 0; program < effect->numPrograms; ++program) {
    // The program change and the parameter call stand outside the count; what must stay free of
    // allocations is the blocks that come after them.
    effect->dispatcher(effect, effSetProgram, 0, program, nullptr, 0.0f);
    effect->setParameter(effect, 1, 1.0f);
    expectNone(blocks(8), "blocks after a program change");
  }
  void* data = nullptr;
  const intptr_t size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
  // A copy, so that the restore reads memory owned by the test and not the buffer the plug-in
  // handed out.
  std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  effect->dispatcher(effect, effSetChunk, 0, size, saved.data(), 0.0f);
  expectNone(blocks(8), "blocks after a chunk restore");
  // The rate changes without an effMainsChanged call around it, so the next blocks meet the new
  // rate while processing is still switched on.
  effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  expectNone(blocks(8), "blocks that prepare for a new rate");
}

TEST_F(RealtimeTest, QueuedMidiIsDeliveredWithoutAllocating) {
  VstMidiEvent notes[3] = {};
  // Laid out like VstEvents but with room for three pointers, which keeps the whole list on the
  // stack.
  struct {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[3];
  } list{3, 0, {}};
  for (int i = 0; i < 3; ++i) {
    notes[i].type = kVstMidiType;
    notes[i].byteSize = sizeof(VstMidiEvent);
    // Gives 100, 60 and 20: all inside the 128-frame block, but in descending order, so the
    // plug-in gets events that are not sorted by time.
    notes[i].deltaFrames = 100 - 40 * i;
    notes[i].midiData[0] = static_cast<char>(0x90);
    notes[i].midiData[1] = static_cast<char>(60 + i);
    notes[i].midiData[2] = 100;
    list.events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
  }
  for (int b = 0; b < 8; ++b) {
    // Queuing happens outside the count; only the block that follows is measured. The same list is
    // sent again for each of the eight blocks.
    effect->dispatcher(effect, effProcessEvents, 0, 0, &list, 0.0f);
    expectNone(blocks(1), "a block with queued MIDI");
  }
}
