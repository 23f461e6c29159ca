// The effect record as a host reads it after loading kelvane.so.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/headless_host.h"

using testing_host::HeadlessHost;

// Loads the plug-in through HeadlessHost and checks the AEffect that open returns: first by its
// declared fields, then as raw bytes, then by calling through its function pointers. The remaining
// tests look at creation itself, which depends on what the host's callback answers, and at the
// separation between instances. Each host object holds its own effect and its own log of callback
// calls, so settings such as the version answer must be in place before open.
TEST(EffectRecord, ReportsIdentityCountsAndEntries) {
  HeadlessHost host;
  AEffect* effect = host.open();
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->magic, 0x56737450);
  EXPECT_EQ(effect->numPrograms, 10);
  EXPECT_EQ(effect->numParams, 12);
  EXPECT_EQ(effect->numInputs, 2);
  EXPECT_EQ(effect->numOutputs, 2);
  EXPECT_EQ(effect->flags, 48);
  EXPECT_EQ(effect->initialDelay, 0);
  EXPECT_EQ(effect->realQualities, 0);
  EXPECT_EQ(effect->offQualities, 0);
  EXPECT_EQ(effect->resvd1, 0);
  EXPECT_EQ(effect->resvd2, 0);
  EXPECT_EQ(effect->ioRatio, 1.0f);
  // The first character goes into the most significant byte. Shifts spell this out because the
  // value of a multi-character literal is left to the compiler.
  EXPECT_EQ(effect->uniqueID, ('K' << 24) | ('v' << 16) | ('l' << 8) | 'n');
  EXPECT_EQ(effect->version, 1000);
  EXPECT_NE(effect->object, nullptr);
  EXPECT_EQ(effect->user, nullptr);
  EXPECT_NE(effect->dispatcher, nullptr);
  EXPECT_NE(effect->setParameter, nullptr);
  EXPECT_NE(effect->getParameter, nullptr);
  EXPECT_NE(effect->processReplacing, nullptr);
  EXPECT_EQ(effect->process, nullptr);
  EXPECT_EQ(effect->processDoubleReplacing, nullptr);
  // Sizing the array from the field makes the comparison cover all of future, whatever its length.
  const char zeros[sizeof effect->future] = {};
  EXPECT_EQ(std::memcmp(effect->future, zeros, sizeof zeros), 0);
}

// A host built from other declarations finds each field at its offset in the
// target's ABI: 32-bit pointers on armhf, LP64 on x86_64 and arm64.
TEST(EffectRecord, FieldsLieAtTheOffsetsOfTheTargetsAbi) {
  HeadlessHost host;
  AEffect* effect = host.open();
  ASSERT_NE(effect, nullptr);
  const bool lp64 = sizeof(void*) == 8;
  // The 48 extra bytes are ten pointer-sized fields growing by 4 bytes each, plus two 4-byte gaps
  // that align the pointer-sized field after magic and the one after flags. That is why dispatcher
  // moves from offset 4 to 8.
  EXPECT_EQ(sizeof(AEffect), lp64 ? 192u : 144u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(effect);

  struct Word {
    const char* name;
    std::size_t ilp32, lp64;
    int32_t value;
  };
  for (const Word w : {Word{"magic", 0, 0, 0x56737450}, Word{"numPrograms", 20, 40, 10},
                       Word{"numParams", 24, 44, 12}, Word{"numInputs", 28, 48, 2}, Word{"numOutputs", 32, 52, 2},
                       Word{"flags", 36, 56, 48}, Word{"uniqueID", 72, 112, ('K' << 24) | ('v' << 16) | ('l' << 8) | 'n'},
                       Word{"version", 76, 116, 1000}}) {
    int32_t value = 0;
    // Copying from a byte offset bypasses the member names, so a reordered or resized field shows
    // up here even though the tests that use the declaration would still compile and pass.
    std::memcpy(&value, bytes + (lp64 ? w.lp64 : w.ilp32), sizeof value);
    EXPECT_EQ(value, w.value) << w.name;
  }
  float ioRatio = 0.0f;
  std::memcpy(&ioRatio, bytes + (lp64 ? 92 : 60), sizeof ioRatio);
  EXPECT_EQ(ioRatio, 1.0f);

  struct Pointer {
    const char* name;
    std::size_t ilp32, lp64;
    const void* value;
  };
  for (const Pointer p : {Pointer{"dispatcher", 4, 8, reinterpret_cast<const void*>(effect->dispatcher)},
                          Pointer{"setParameter", 12, 24, reinterpret_cast<const void*>(effect->setParameter)},
                          Pointer{"getParameter", 16, 32, reinterpret_cast<const void*>(effect->getParameter)},
                          Pointer{"object", 64, 96, effect->object},
                          Pointer{"processReplacing", 80, 120, reinterpret_cast<const void*>(effect->processReplacing)}}) {
    const void* value = nullptr;
    std::memcpy(&value, bytes + (lp64 ? p.lp64 : p.ilp32), sizeof value);
    // Without this check, a null member and a null word at the offset would count as a match.
    EXPECT_NE(value, nullptr) << p.name;
    EXPECT_EQ(value, p.value) << p.name;
  }
}

TEST(EffectRecord, AsksTheHostVersionOnceBeforeCreating) {
  HeadlessHost host;
  ASSERT_NE(host.open(), nullptr);
  const auto calls = host.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].opcode, audioMasterVersion);
  // The question comes before any effect exists, so the callback can only be given a null one.
  EXPECT_TRUE(calls[0].effectIsNull);
  EXPECT_EQ(calls[0].index, 0);
  EXPECT_EQ(calls[0].value, 0);
  EXPECT_TRUE(calls[0].ptrIsNull);
  EXPECT_EQ(calls[0].opt, 0.0f);
}

// Only an answer of 0 refuses creation. The answers 1 and -1 show that the test is against zero
// and not against a minimum version.
TEST(EffectRecord, VersionAnswerDecidesCreation) {
  struct Case {
    intptr_t answer;
    bool created;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2400, true}, Case{-1, true}}) {
    HeadlessHost host;
    host.versionAnswer = c.answer;
    EXPECT_EQ(host.open() != nullptr, c.created) << "version answer " << c.answer;
  }
}

// A missing callback is not treated like one that answers 0: there is nobody to ask, so creation
// goes ahead.
TEST(EffectRecord, NullCallbackStillCreatesAnInstance) {
  HeadlessHost host;
  AEffect* effect = host.open(false);
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->numParams, 12);
  // Without a callback nothing is ever sent, not even for a block.
  float in[64] = {}, out[64] = {};
  host.processStereo(in, in, out, out, 64);
  host.dispatch(effSetProgram, 0, 1);
  EXPECT_TRUE(host.calls().empty());
}

TEST(EffectRecord, InstancesAreIndependent) {
  HeadlessHost a, b;
  ASSERT_NE(a.open(), nullptr);
  ASSERT_NE(b.open(), nullptr);
  EXPECT_NE(a.effect(), b.effect());
  EXPECT_NE(a.effect()->object, b.effect()->object);
  a.setParameter(2, 0.25f);
  EXPECT_EQ(a.getParameter(2), 0.25f);
  // 0.85 is the value b started with. It is read again after a closes, so neither a write to one
  // instance nor its teardown may reach the other.
  EXPECT_EQ(b.getParameter(2), 0.85f);
  a.close();
  EXPECT_EQ(b.getParameter(2), 0.85f);
}

TEST(EffectRecord, NullObjectIsIgnoredByEveryEntry) {
  HeadlessHost host;
  AEffect* effect = host.open();
  ASSERT_NE(effect, nullptr);
  void* object = effect->object;
  effect->object = nullptr;
  EXPECT_EQ(effect->dispatcher(effect, effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
  // Closing with a null object must leave the record alive, because the lines below go on using
  // it.
  EXPECT_EQ(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(effect->getParameter(effect, 0), 0.0f);
  effect->setParameter(effect, 0, 1.0f);
  float in[8] = {}, out[8] = {};
  float* ins[2] = {in, in};
  float* outs[2] = {out, out};
  effect->processReplacing(effect, ins, outs, 8);
  // The pointer has to be back before host is used again. Parameter 0 then still reads 0, which
  // shows that the write of 1.0 above was dropped.
  effect->object = object;
  EXPECT_EQ(host.getParameter(0), 0.0f);
}
