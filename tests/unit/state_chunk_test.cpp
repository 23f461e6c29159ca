// The state chunk: layout, round trips, and every way a chunk from disk can be
// damaged, with small test-only effects whose tables the tests choose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effect/kelvane.h"
#include "tests/support/headless_host.h"
#include "tests/support/param_fixtures.h"
#include "tests/support/test_effects.h"

using testing_effects::CountingEffect;
using testing_effects::objectOf;
using testing_effects::openTestEffect;
using testing_params::floatParam;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Comparing bits rather than values also tells 0 from -0 and catches a difference in the last
// place.
uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Builds chunks byte by byte, little-endian, independent of the code under test.
struct ChunkBuilder {
  // Each method appends and returns the builder, so the order of the calls is the order of the
  // bytes. Nothing is checked, which lets the tests write counts and lengths that do not match
  // what follows.
  Bytes bytes;
  ChunkBuilder& raw(std::initializer_list<uint8_t> list) {
    bytes.insert(bytes.end(), list);
    return *this;
  }
  ChunkBuilder& u32(uint32_t v) {
    // The lowest byte goes first whatever the byte order of the machine, so 2 becomes 2, 0, 0, 0.
    return raw({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)});
  }
  ChunkBuilder& f32(float v) { return u32(bitsOf(v)); }
  ChunkBuilder& header(uint32_t version, uint32_t count) { return raw({'M', 'P', 'C', 'P'}).u32(version).u32(count); }
  ChunkBuilder& id(const std::string& text) {
    // The length has a single byte, so the text must not exceed 255 characters; a longer one would
    // be written with a wrapped length.
    bytes.push_back(static_cast<uint8_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  // From version 2 on an entry holds the plain and then the normalized value. With a one-letter
  // identifier it takes 1 + 1 + 4 + 4 = 10 bytes, the size the offsets in the tests below are
  // built on.
  ChunkBuilder& entry(const std::string& text, float plain, float normalized) { return id(text).f32(plain).f32(normalized); }
  // Versions 0 and 1 have no normalized value, so the same entry takes 6 bytes.
  ChunkBuilder& entryV1(const std::string& text, float plain) { return id(text).f32(plain); }
  ChunkBuilder& extra(const Bytes& data) {
    // The length counts only the bytes after it; for empty data the field is still written, as 0.
    u32(static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
};

mpc::Param kindParam(const std::string& id, mpc::ParamKind kind, float max) {
  return testing_params::makeParam(id, kind, 0.0f, max, 0.0f);
}

// Three parameters of different kinds plus extra state the test chooses.
class StateEffect : public CountingEffect {
 public:
  StateEffect() {
    // These three come first in every derived effect too, so parameters added there start at index
    // 3. Their fresh normalized values are 0.5, 0 and 0.
    addParameter(floatParam("a", 0.0f, 10.0f, 5.0f));
    addParameter(kindParam("b", mpc::ParamKind::Int, 10.0f));
    addParameter(kindParam("c", mpc::ParamKind::Bool, 1.0f));
  }
  void writeExtraState(std::vector<uint8_t>& bytes) override { bytes.insert(bytes.end(), extraOut.begin(), extraOut.end()); }
  void readExtraState(const uint8_t* data, uint32_t length) override {
    // Each call is kept as an element of its own, so a test can tell no call from a call with
    // empty data.
    extraReads.emplace_back(data, data + length);
  }
  std::vector<float> normalized() const {
    std::vector<float> values;
    for (int32_t i = 0; i < numParams(); ++i) values.push_back(normalizedValue(i));
    return values;
  }

  Bytes extraOut;
  std::vector<Bytes> extraReads;
};

class EmptyEffect : public CountingEffect {};

// Restores from an exact-size heap copy, so that the sanitizers see any read past it.
int32_t restore(mpc::Plugin& fx, const Bytes& bytes) {
  // An empty chunk still gets one allocated byte but is passed with size 0, so it is refused for
  // its size and not for a missing pointer. The copy is skipped then, since data() of an empty
  // vector may be null.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return fx.setChunk(copy.get(), static_cast<intptr_t>(bytes.size()));
}

}  // namespace

TEST(StateChunk, EffectWithoutParametersWritesSixteenBytes) {
  EmptyEffect fx;
  // Code, version 2, count 0 and extra length 0, four bytes each: the smallest chunk that is
  // written.
  const Bytes expected = {'M', 'P', 'C', 'P', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(fx.getChunk(), expected);
}

TEST(StateChunk, LayoutCarriesIdsPlainAndNormalizedValuesThenExtraState) {
  StateEffect fx;
  fx.extraOut = {0xDE, 0xAD, 0x00, 0xBE};
  fx.setParameterNormalized(0, 0.3f);
  fx.setParameterNormalized(1, 0.26f);  // plain 3 while the cell holds 0.26
  fx.setParameterNormalized(2, 1.0f);
  const Bytes expected = ChunkBuilder()
                             .header(2, 3)
                             .entry("a", fx.params[0].toPlain(0.3f), 0.3f)
                             .entry("b", 3.0f, 0.26f)
                             .entry("c", 1.0f, 1.0f)
                             .extra({0xDE, 0xAD, 0x00, 0xBE})
                             .bytes;
  EXPECT_EQ(fx.getChunk(), expected);
}

TEST(StateChunk, RepeatedSavesGiveEqualBytesInTheSameBuffer) {
  kelvane::Kelvane fx;
  const Bytes first = fx.getChunk();
  const uint8_t* address = fx.chunkBuffer.data();
  // Code, version, count and extra length take 16 bytes, which leaves 167 for the entries. Adding
  // a parameter or changing the length of an identifier changes this number.
  EXPECT_EQ(first.size(), 183u);
  EXPECT_EQ(fx.getChunk(), first);
  // The second save reuses the storage, so a pointer taken from the first one still points at the
  // chunk.
  EXPECT_EQ(fx.chunkBuffer.data(), address);
}

TEST(StateChunk, LongIdentifierIsWrittenCutAndDoesNotMatchOnRestore) {
  struct LongIdEffect : StateEffect {
    LongIdEffect() { addParameter(floatParam(std::string(300, 'x'), 0.0f, 1.0f, 0.0f)); }
  };
  LongIdEffect source;
  source.setParameterNormalized(0, 0.9f);
  source.setParameterNormalized(3, 0.75f);
  const Bytes saved = source.getChunk();
  // The fourth entry starts after three entries of 10 bytes.
  constexpr std::size_t kFourth = 12 + 3 * 10;
  // One length byte, 255 characters, two floats and the empty extra length follow the first three
  // entries: 42 + 268 = 310 bytes.
  ASSERT_EQ(saved.size(), kFourth + 1 + 255 + 8 + 4);
  EXPECT_EQ(saved[kFourth], 255);
  EXPECT_EQ(std::string(saved.begin() + kFourth + 1, saved.begin() + kFourth + 256), std::string(255, 'x'));

  LongIdEffect target;
  EXPECT_EQ(restore(target, saved), 1);
  // The first entry is restored as usual, so the identifier that was cut costs only its own value.
  // The 255 characters do not equal the 300 of the parameter, which keeps its default.
  EXPECT_EQ(target.normalizedValue(0), 0.9f);
  EXPECT_EQ(target.normalizedValue(3), 0.0f);
}

TEST(StateChunk, RoundTripRestoresEveryKelvaneValueBitForBit) {
  // The fixed seed makes a failing round repeat in the next run.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int round = 0; round < 20; ++round) {
    kelvane::Kelvane source;
    // Values between the steps of stepped kinds too: the cell, not the plain value, is kept.
    for (int32_t i = 0; i < source.numParams(); ++i) source.setParameterNormalized(i, unit(random));
    // The distribution leaves out 1, so each round also puts one parameter exactly on an end of
    // the range, a different one as the rounds advance.
    source.setParameterNormalized(round % source.numParams(), round % 2 == 0 ? 0.0f : 1.0f);
    const Bytes saved = source.getChunk();

    kelvane::Kelvane target;
    ASSERT_EQ(restore(target, saved), 1);
    for (int32_t i = 0; i < source.numParams(); ++i) {
      EXPECT_EQ(bitsOf(target.normalizedValue(i)), bitsOf(source.normalizedValue(i))) << "parameter " << i;
    }
    // Saving again also compares the plain values, which the target works out from its restored
    // cells.
    EXPECT_EQ(target.getChunk(), saved);
  }
}

TEST(StateChunk, SaveChangeRestoreBringsBackTheSavedValues) {
  kelvane::Kelvane fx;
  fx.setProgram(4);
  fx.setParameterNormalized(kelvane::kOut, 0.123456f);
  fx.resetPending.store(false);
  const Bytes saved = fx.getChunk();
  const std::vector<float> before = [&] {
    std::vector<float> v;
    for (int32_t i = 0; i < fx.numParams(); ++i) v.push_back(fx.normalizedValue(i));
    return v;
  }();

  fx.setProgram(9);
  fx.setParameterNormalized(kelvane::kOut, 0.9f);
  // Cleared again after the program change, so that the flag seen below can only come from the
  // restore.
  fx.resetPending.store(false);
  ASSERT_EQ(restore(fx, saved), 1);
  for (int32_t i = 0; i < fx.numParams(); ++i) EXPECT_EQ(bitsOf(fx.normalizedValue(i)), bitsOf(before[i])) << i;
  EXPECT_TRUE(fx.resetPending.load());
  EXPECT_EQ(fx.currentProgram, 9);  // the chunk does not carry the program
}

TEST(StateChunk, ExtraStateTravelsWithTheChunk) {
  StateEffect source;
  source.extraOut = {1, 2, 3, 0, 255};
  StateEffect target;
  ASSERT_EQ(restore(target, source.getChunk()), 1);
  ASSERT_EQ(target.extraReads.size(), 1u);
  EXPECT_EQ(target.extraReads[0], source.extraOut);

  // Without extra state the length is 0 and nothing is handed to the effect.
  StateEffect plainTarget;
  ASSERT_EQ(restore(plainTarget, StateEffect().getChunk()), 1);
  EXPECT_TRUE(plainTarget.extraReads.empty());
}

TEST(StateChunk, RestoreReportsEachStoreToTheEffectOnly) {
  StateEffect fx;
  // The entries stand in another order than the parameters, since they are found by identifier.
  // The reports follow the chunk: index 1 with plain 7 first, then index 0 with 2.5. The cell 0.73
  // maps to 7.3, which rounds to 7 and so agrees with its plain value.
  const Bytes chunk = ChunkBuilder().header(2, 2).entry("b", 7.0f, 0.73f).entry("a", 2.5f, 0.25f).u32(0).bytes;
  ASSERT_EQ(restore(fx, chunk), 1);
  ASSERT_EQ(fx.changes.size(), 2u);
  EXPECT_EQ(fx.changes[0], std::make_pair(1, 7.0f));
  EXPECT_EQ(fx.changes[1], std::make_pair(0, 2.5f));
  EXPECT_EQ(fx.resets, 0);  // the reset waits for the next block
}

TEST(StateChunk, TruncationAtEveryLengthNeverReadsPastTheEnd) {
  StateEffect source;
  source.setParameterNormalized(0, 0.1f);
  source.setParameterNormalized(1, 0.9f);
  source.setParameterNormalized(2, 1.0f);
  source.extraOut = {9, 8, 7};
  const Bytes full = source.getChunk();
  const std::size_t entriesEnd = 12 + 3 * 10;
  ASSERT_EQ(full.size(), entriesEnd + 4 + 3);

  for (std::size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    StateEffect fx;
    const std::vector<float> fresh = fx.normalized();
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    // A chunk is accepted once all its entries are there, here from byte 42 on, even if the extra
    // state is missing or cut.
    const bool accepted = length >= entriesEnd;
    EXPECT_EQ(restore(fx, cut), accepted ? 1 : 0);
    EXPECT_EQ(fx.resetPending.load(), accepted);
    EXPECT_EQ(fx.extraReads.size(), length == full.size() ? 1u : 0u);
    // Entries that lie wholly inside the cut are applied, the others are not.
    for (int32_t i = 0; i < 3; ++i) {
      // Entry i ends at 12 + 10 * (i + 1). With 31 bytes only "a", ending at 22, is applied, since
      // "b" needs 32; the restore returns 0 and yet "a" keeps its new value, as nothing is rolled
      // back.
      const bool inside = length >= 12 + 10 * static_cast<std::size_t>(i + 1);
      EXPECT_EQ(fx.normalizedValue(i), inside ? source.normalizedValue(i) : fresh[i]) << "parameter " << i;
    }
  }
}

TEST(StateChunk, MalformedAndUnusualChunks) {
  const StateEffect reference;
  const std::vector<float> fresh = reference.normalized();  // 0.5, 0, 0
  // The values are the normalized ones expected afterwards, also for refused chunks, where entries
  // read before the damage stay applied.
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t result;
    std::vector<float> values;
    std::size_t extraReads;
  };
  // Damage in the code, header or entries gives 0; damage in the extra state only drops that state
  // and still gives 1. The count is not trusted: reading ends where the bytes do. A plain value of
  // 3 with a cell of 0.25 disagrees, as 0.25 maps to 2.5, so 3 / 10 = 0.3 is stored. A NaN plain
  // value skips the entry even if its cell is valid, while infinities are clamped to the ends.
  const Case cases[] = {
      {"empty", {}, 0, fresh, 0},
      {"eleven bytes", Bytes{'M', 'P', 'C', 'P', 2, 0, 0, 0, 0, 0, 0}, 0, fresh, 0},
      {"wrong code", ChunkBuilder().raw({'M', 'P', 'C', 'Q'}).u32(2).u32(0).u32(0).bytes, 0, fresh, 0},
      {"code in the other byte order", ChunkBuilder().raw({'P', 'C', 'P', 'M'}).u32(2).u32(0).bytes, 0, fresh, 0},
      {"header only, no entries", ChunkBuilder().header(2, 0).bytes, 1, fresh, 0},
      {"count larger than the entries", ChunkBuilder().header(2, 3).entry("a", 1.0f, 0.1f).entry("b", 4.0f, 0.4f).bytes,
       0, {0.1f, 0.4f, 0.0f}, 0},
      {"count near 2^32 with one entry", ChunkBuilder().header(2, 0xFFFFFFFFu).entry("c", 1.0f, 1.0f).bytes, 0,
       {0.5f, 0.0f, 1.0f}, 0},
      {"identifier length past the end", ChunkBuilder().header(2, 1).raw({200, 'a'}).f32(1.0f).f32(0.1f).bytes, 0, fresh,
       0},
      {"version 0 reads plain values only", ChunkBuilder().header(0, 2).entryV1("a", 2.0f).entryV1("b", 7.0f).u32(0).bytes,
       1, {0.2f, 0.7f, 0.0f}, 0},
      {"version 1 reads plain values only",
       ChunkBuilder().header(1, 3).entryV1("a", 10.0f).entryV1("b", 3.0f).entryV1("c", 1.0f).extra({5}).bytes, 1,
       {1.0f, 0.3f, 1.0f}, 1},
      {"version 3 reads like version 2", ChunkBuilder().header(3, 1).entry("b", 6.0f, 0.6f).extra({1, 2}).bytes, 1,
       {0.5f, 0.6f, 0.0f}, 1},
      {"extra length 0", ChunkBuilder().header(2, 1).entry("a", 1.0f, 0.1f).u32(0).raw({1, 2, 3}).bytes, 1,
       {0.1f, 0.0f, 0.0f}, 0},
      {"extra length one too large", ChunkBuilder().header(2, 0).u32(4).raw({1, 2, 3}).bytes, 1, fresh, 0},
      {"extra length near 2^32", ChunkBuilder().header(2, 0).u32(0xFFFFFFFFu).raw({1}).bytes, 1, fresh, 0},
      {"three bytes after the entries", ChunkBuilder().header(2, 0).raw({1, 0, 0}).bytes, 1, fresh, 0},
      {"bytes after the extra data are ignored", ChunkBuilder().header(2, 0).extra({4}).raw({'M', 'P'}).bytes, 1, fresh, 1},
      {"duplicate identifiers: the later wins", ChunkBuilder().header(2, 2).entry("a", 1.0f, 0.1f).entry("a", 9.0f, 0.9f).bytes,
       1, {0.9f, 0.0f, 0.0f}, 0},
      {"unknown, empty, longer and case-different identifiers are skipped",
       ChunkBuilder().header(2, 5).entry("zz", 1.0f, 1.0f).entry("", 1.0f, 1.0f).entry("A", 1.0f, 0.1f).entry("ab", 1.0f, 1.0f).entry("c", 1.0f, 1.0f).bytes,
       1, {0.5f, 0.0f, 1.0f}, 0},
      {"a 255-byte identifier that matches nothing",
       ChunkBuilder().header(2, 2).entry(std::string(255, 'a'), 1.0f, 0.1f).entry("b", 2.0f, 0.2f).bytes, 1,
       {0.5f, 0.2f, 0.0f}, 0},
      {"normalized value disagreeing with the plain value: plain wins",
       ChunkBuilder().header(2, 1).entry("a", 3.0f, 0.25f).bytes, 1, {0.3f, 0.0f, 0.0f}, 0},
      {"normalized value outside 0..1: plain wins", ChunkBuilder().header(2, 2).entry("a", 4.0f, 1.5f).entry("b", 2.0f, -0.1f).bytes,
       1, {0.4f, 0.2f, 0.0f}, 0},
      {"plain value out of range is clamped", ChunkBuilder().header(1, 2).entryV1("a", 50.0f).entryV1("b", -3.0f).bytes, 1,
       {1.0f, 0.0f, 0.0f}, 0},
      {"NaN normalized value: the plain value decides", ChunkBuilder().header(2, 1).entry("a", 7.0f, kNaN).bytes, 1,
       {0.7f, 0.0f, 0.0f}, 0},
      {"NaN plain value: the entry is skipped",
       ChunkBuilder().header(2, 3).entry("a", kNaN, 0.1f).entry("b", kNaN, kNaN).entry("c", kNaN, 1.0f).bytes, 1, fresh, 0},
      {"NaN plain value in version 1: skipped", ChunkBuilder().header(1, 2).entryV1("a", kNaN).entryV1("b", 1.0f).bytes, 1,
       {0.5f, 0.1f, 0.0f}, 0},
      {"infinite plain values are clamped", ChunkBuilder().header(1, 2).entryV1("a", kInf).entryV1("b", -kInf).bytes, 1,
       {1.0f, 0.0f, 0.0f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateEffect fx;
    EXPECT_EQ(restore(fx, c.bytes), c.result);
    // A refused chunk asks for no reset, even when some of its entries were applied.
    EXPECT_EQ(fx.resetPending.load(), c.result == 1);
    EXPECT_EQ(fx.extraReads.size(), c.extraReads);
    const std::vector<float> values = fx.normalized();
    // Values worked out from plain ones may differ from the literals in the last places, so this
    // comparison allows a few units there.
    for (int32_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(values[i], c.values[i]) << "parameter " << i;
    // A NaN must not get as far as the effect's change callback, whichever of the two values
    // carried it.
    for (const auto& change : fx.changes) EXPECT_FALSE(std::isnan(change.second));
  }
}

TEST(StateChunk, NullDataAndNegativeOrTooSmallSizesChangeNothing) {
  StateEffect fx;
  const Bytes valid = ChunkBuilder().header(2, 1).entry("a", 1.0f, 0.1f).u32(0).bytes;
  EXPECT_EQ(fx.setChunk(nullptr, static_cast<intptr_t>(valid.size())), 0);
  // A negative size turned into an unsigned one would look huge and pass a check against the
  // minimum, so the sign has to count. Eleven is one byte short of the header; the data itself is
  // valid, so only the size can cause the refusal.
  for (intptr_t size : {intptr_t{-1}, intptr_t{-12}, std::numeric_limits<intptr_t>::min(), intptr_t{0}, intptr_t{11}}) {
    EXPECT_EQ(fx.setChunk(valid.data(), size), 0) << size;
  }
  EXPECT_EQ(fx.normalizedValue(0), 0.5f);
  EXPECT_FALSE(fx.resetPending.load());
  EXPECT_TRUE(fx.changes.empty());
}

TEST(StateChunk, ConsistentNormalizedValueIsKeptBitForBit) {
  // Parameter "a" maps 0..1 to 0..10, so the tolerance around a plain 3 is 0.0004.
  struct Case {
    const char* id;
    float normalized;
    float restored;
  };
  // The next float above 0.3 differs from it in the last bit only, so it shows whether the cell
  // was kept or worked out again from the plain value.
  const float between = std::nextafter(0.3f, 1.0f);  // toNormalized(3) would give 0.3
  const Case cases[] = {
      {"a", between, between},
      {"a", 0.30003f, 0.30003f},  // 0.0003 away: still consistent
      {"a", 0.3001f, 0.3f},       // 0.001 away: the plain value wins
      {"b", 0.27f, 0.27f},        // an Int cell between steps that still maps to 3
      {"b", 0.35f, 0.3f},         // maps to 4, not 3
  };
  // Every entry carries plain 3, and only the cell varies. For "b" the cell agrees if it rounds to
  // the same step: 0.27 gives 2.7 and so 3, but 0.35 gives 4 and is replaced by 0.3.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.normalized);
    StateEffect fx;
    ASSERT_EQ(restore(fx, ChunkBuilder().header(2, 1).entry(c.id, 3.0f, c.normalized).bytes), 1);
    EXPECT_EQ(bitsOf(fx.normalizedValue(c.id[0] == 'a' ? 0 : 1)), bitsOf(c.restored));
  }
}

TEST(StateChunk, TheFirstParameterWithTheIdentifierIsRestored) {
  struct TwinEffect : StateEffect {
    // The twin gets index 3, behind the "a" of the base class. The search ends at the first match,
    // so the twin keeps its default of 0.5.
    TwinEffect() { addParameter(floatParam("a", 0.0f, 10.0f, 5.0f)); }
  } fx;
  ASSERT_EQ(restore(fx, ChunkBuilder().header(2, 1).entry("a", 1.0f, 0.1f).bytes), 1);
  EXPECT_EQ(fx.normalizedValue(0), 0.1f);
  EXPECT_EQ(fx.normalizedValue(3), 0.5f);
}

TEST(StateChunk, LockedParametersKeepTheirValues) {
  // Two lock switches, an MPE switch and three protected values.
  class LockEffect : public StateEffect {
   public:
    explicit LockEffect(bool withMpe) {
      addParameter(kindParam("lockA", mpc::ParamKind::Bool, 1.0f));  // 3
      addParameter(kindParam("lockB", mpc::ParamKind::Bool, 1.0f));  // 4
      addParameter(kindParam("mpe", mpc::ParamKind::Bool, 1.0f));    // 5
      addParameter(floatParam("x", 0.0f, 1.0f, 0.0f));               // 6
      addParameter(floatParam("y", 0.0f, 1.0f, 0.0f));               // 7
      addParameter(floatParam("z", 0.0f, 1.0f, 0.0f));               // 8, beyond lockGroups
      lockSwitchA = 3;
      lockSwitchB = 4;
      // The switch stays off in every case, so what matters for the locks is that an MPE parameter
      // is named at all, not its value.
      mpeEnabledParam = withMpe ? 5 : -1;
      // Indexed by parameter: group 1 is held by switch A, group 2 by switch B, and 0 by neither.
      // Index 8 has no entry and counts as unlocked.
      lockGroups = {0, 0, 0, 0, 0, 0, 1, 2};
    }
  };
  // Both switches are turned off by entries that come before the values they guard. A lock looked
  // up entry by entry would already be open when "x" is reached.
  const Bytes chunk = ChunkBuilder()
                          .header(2, 5)
                          .entry("lockA", 0.0f, 0.0f)
                          .entry("lockB", 0.0f, 0.0f)
                          .entry("x", 0.5f, 0.5f)
                          .entry("y", 0.5f, 0.5f)
                          .entry("z", 0.5f, 0.5f)
                          .bytes;
  struct Case {
    bool withMpe;
    float lockA;
    float lockB;
    std::vector<float> xyz;
  };
  // In the last column 0 means that the parameter kept its value and 0.5 that the chunk's value
  // was stored.
  const Case cases[] = {
      {true, 0.0f, 0.0f, {0.5f, 0.5f, 0.5f}},
      {true, 1.0f, 0.0f, {0.0f, 0.5f, 0.5f}},
      {true, 0.0f, 1.0f, {0.5f, 0.0f, 0.5f}},
      {true, 1.0f, 1.0f, {0.0f, 0.0f, 0.5f}},
      {false, 1.0f, 1.0f, {0.5f, 0.5f, 0.5f}},  // no MPE parameter: nothing is locked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mpe " << c.withMpe << " lockA " << c.lockA << " lockB " << c.lockB);
    LockEffect fx(c.withMpe);
    fx.setParameterNormalized(3, c.lockA);
    fx.setParameterNormalized(4, c.lockB);
    ASSERT_EQ(restore(fx, chunk), 1);
    // The mask is taken before the entries: the chunk's own switch values do not unlock.
    EXPECT_EQ(fx.normalizedValue(3), 0.0f);
    EXPECT_EQ(fx.normalizedValue(4), 0.0f);
    EXPECT_EQ((std::vector<float>{fx.normalizedValue(6), fx.normalizedValue(7), fx.normalizedValue(8)}), c.xyz);
  }
}

TEST(StateChunk, OnlyASuccessfulRestoreResetsBeforeTheNextBlock) {
  testing_host::HeadlessHost host(&openTestEffect<StateEffect>);
  ASSERT_NE(host.open(), nullptr);
  StateEffect& fx = objectOf<StateEffect>(host.effect());
  // A static can be used in the lambda below without being captured.
  static int resetsSeenByProcess;
  fx.processHook = [](CountingEffect& effect, const mpc::BlockContext&) { resetsSeenByProcess = effect.resets; };
  float in[16] = {}, outL[16], outR[16];
  auto block = [&] { host.processStereo(in, in, outL, outR, 16); };
  block();
  // The first block brings no reset of its own, so the later counts come from restores alone.
  ASSERT_EQ(fx.resets, 0);

  const Bytes good = ChunkBuilder().header(2, 1).entry("a", 1.0f, 0.1f).u32(0).bytes;
  // The whole chunk has 26 bytes and its entry ends at 22. Twenty bytes cut into the normalized
  // value, so the restore fails; taking off only the 4 bytes of the extra length would still
  // succeed.
  const Bytes cut(good.begin(), good.end() - 6);
  host.clearCalls();
  EXPECT_EQ(host.restoreChunk(cut), 0);
  EXPECT_EQ(host.restoreChunk(good), 1);
  EXPECT_EQ(host.restoreChunk(good), 1);
  // Restoring calls nothing back in the host, so the host is not told of the changed values this
  // way.
  EXPECT_TRUE(host.calls().empty());
  EXPECT_EQ(fx.resets, 0);
  block();
  EXPECT_EQ(fx.resets, 1);  // once, however many restores came in between
  // The hook already sees the count at 1, so the reset runs before the effect processes the block
  // and not after it.
  EXPECT_EQ(resetsSeenByProcess, 1);
  EXPECT_EQ(host.restoreChunk(cut), 0);
  block();
  // The failed restore left no request behind, and the earlier one was used up by its block.
  EXPECT_EQ(fx.resets, 1);
}
