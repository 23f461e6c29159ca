// Incoming MIDI events as the dispatcher queues them for the next block.
#include <gtest/gtest.h>

#include <iterator>

#include "tests/support/headless_host.h"
#include "tests/support/test_effects.h"

using testing_effects::CountingEffect;
using testing_effects::objectOf;
using testing_effects::openTestEffect;
using testing_host::EventList;
using testing_host::HeadlessHost;

namespace {

// Feeds lists of MIDI events to an opened CountingEffect through effProcessEvents and reads back
// what landed in its midiIn queue. Each test fills an EventList, hands it over with send or
// dispatch, and checks the queued sizes, bytes and offsets, or that nothing was queued. Queued
// entries pile up over several sends; a processStereo call then passes them to the effect and
// empties the queue.
struct EventHost : HeadlessHost {
  EventHost() : HeadlessHost(&openTestEffect<CountingEffect>) { open(); }
  CountingEffect& fx() { return objectOf<CountingEffect>(effect()); }
  intptr_t send(EventList& events) { return dispatch(effProcessEvents, 0, 0, events.list()); }
};

}  // namespace

TEST(Events, MessageSizeFollowsTheStatusByte) {
  const struct {
    uint8_t status;
    uint8_t size;
  } cases[] = {
      {0x90, 3}, {0x80, 3}, {0xA5, 3}, {0xB0, 3}, {0xE0, 3}, {0xEF, 3}, {0xBF, 3},  // two data bytes
      {0xC0, 2}, {0xC3, 2}, {0xD0, 2}, {0xDF, 2},                                   // one data byte
      {0xF2, 3}, {0xF1, 2}, {0xF3, 2},                                              // system common
      {0xF0, 1}, {0xF6, 1}, {0xF7, 1}, {0xF8, 1}, {0xFE, 1}, {0xFF, 1},             // the rest
      {0x40, 3}, {0x00, 3}, {0x7F, 3},                                              // running status
  };
  EventHost host;
  EventList events;
  for (const auto& c : cases) events.addMidi(1, c.status, 0x11, 0x22);
  EXPECT_EQ(host.send(events), 1);
  ASSERT_EQ(host.fx().midiInCount, static_cast<int32_t>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const mpc::MidiEvent& queued = host.fx().midiIn[i];
    EXPECT_EQ(queued.size, cases[i].size) << std::hex << int(cases[i].status);
    EXPECT_EQ(queued.data[0], cases[i].status);
    EXPECT_EQ(queued.data[1], 0x11);
    // Both data bytes are stored whatever the size: 0xC0 gets size 2 and 0xF8 size 1, yet data[2]
    // holds 0x22 for both.
    EXPECT_EQ(queued.data[2], 0x22);
    EXPECT_EQ(queued.offset, 1);
  }
}

TEST(Events, NegativeOffsetsBecomeZero) {
  EventHost host;
  EventList events;
  events.addMidi(-5, 0x90, 60, 100);
  // The smallest int32_t, written as a subtraction because 2147483648 does not fit in an int.
  events.addMidi(-2147483647 - 1, 0x80, 60, 0);
  events.addMidi(12, 0x80, 60, 0);
  host.send(events);
  ASSERT_EQ(host.fx().midiInCount, 3);
  EXPECT_EQ(host.fx().midiIn[0].offset, 0);
  EXPECT_EQ(host.fx().midiIn[0].size, 3);
  EXPECT_EQ(host.fx().midiIn[1].offset, 0);
  EXPECT_EQ(host.fx().midiIn[2].offset, 12);
}

TEST(Events, OtherKindsAndNullEntriesAreSkipped) {
  EventHost host;
  EventList events;
  events.addMidi(1, 0x90, 60, 1);
  events.addOther(kVstSysExType, 2);
  events.addNull();
  events.addOther(0, 3);
  events.addMidi(4, 0x90, 62, 2);
  EXPECT_EQ(host.send(events), 1);
  ASSERT_EQ(host.fx().midiInCount, 2);
  // The third byte marks the events: 1 and 2 side by side show that skipped entries leave no gap
  // and the order is kept.
  EXPECT_EQ(host.fx().midiIn[0].data[2], 1);
  EXPECT_EQ(host.fx().midiIn[1].data[2], 2);
}

TEST(Events, EmptyAndNullListsChangeNothing) {
  EventHost host;
  EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, nullptr), 1);
  EventList events;
  events.addMidi(0, 0x90, 60, 1);
  // The list still holds one valid event, so an empty queue afterwards shows that the count
  // decides, and that -1 is treated like 0.
  for (int32_t count : {0, -1}) {
    VstEvents* list = events.list();
    list->numEvents = count;
    EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, list), 1);
  }
  EXPECT_EQ(host.fx().midiInCount, 0);
}

TEST(Events, QueueHoldsAtMost1024UntilTheNextBlock) {
  EventHost host;
  EventList many;
  for (int32_t i = 0; i < mpc::kMidiQueueSize + 6; ++i) {
    // Each event carries its own index: with 1024 slots, i = 1023 gives bytes 127 and 7. Finding
    // these in the last slot proves that the six events beyond it were dropped and did not
    // overwrite older ones.
    many.addMidi(i % 64, 0x90, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128));
  }
  EXPECT_EQ(host.send(many), 1);
  ASSERT_EQ(host.fx().midiInCount, mpc::kMidiQueueSize);
  const mpc::MidiEvent& last = host.fx().midiIn[mpc::kMidiQueueSize - 1];
  EXPECT_EQ(last.data[1], (mpc::kMidiQueueSize - 1) % 128);
  EXPECT_EQ(last.data[2], (mpc::kMidiQueueSize - 1) / 128);

  EventList more;
  more.addMidi(0, 0x80, 1, 1);
  host.send(more);
  EXPECT_EQ(host.fx().midiInCount, mpc::kMidiQueueSize);

  float buffer[64] = {};
  // The offsets were i % 64, so they all lie inside this block of 64 frames.
  host.processStereo(buffer, buffer, buffer, buffer, 64);
  EXPECT_EQ(host.fx().events.size(), static_cast<std::size_t>(mpc::kMidiQueueSize));
  EXPECT_EQ(host.fx().midiInCount, 0);
  host.send(more);
  EXPECT_EQ(host.fx().midiInCount, 1);
}
