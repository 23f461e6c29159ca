// The 'MPcs' request: the JSON text checked with a real parser against the
// declared tables, its exact bytes where they matter, and set-all / get-all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "effect/kelvane.h"
#include "tests/support/locale_fixture.h"
#include "tests/support/param_fixtures.h"
#include "tests/support/test_effects.h"

using testing_effects::CountingEffect;
using testing_params::floatParam;
using Json = nlohmann::ordered_json;

namespace {

// The subcommand also decides what the second argument of describePlugin points to: a text pointer
// to fill in, a SetAllRecord to read, or a float array to write.
enum : intptr_t { kDescribe = 1, kSetAll = 2, kGetAll = 3 };

// Passes the address of a char pointer and copies the text it is set to, so the result survives a
// later request that rebuilds the buffer. The raw answer is stored in length before the refusal
// check.
std::string describe(mpc::Plugin& fx, intptr_t* length = nullptr) {
  const char* text = nullptr;
  const intptr_t size = fx.describePlugin(kDescribe, &text);
  if (length != nullptr) *length = size;
  if (text == nullptr || size <= 0) return {};
  return std::string(text, static_cast<std::size_t>(size));
}

class EmptyEffect : public CountingEffect {};

// Values nobody would declare, to pin down the text's escaping and numbers.
class OddEffect : public CountingEffect {
 public:
  OddEffect() {
    // The space after \x1f is needed: a hex escape takes in every hex digit that follows, so the e
    // of "end" would otherwise join it.
    name = "Tab\there \"q\" back\\slash \x1f end";
    vendor = "Caf\xc3\xa9\x7f";
    // Negative as int32_t; the text is expected to show the unsigned reading, 2147483649.
    uniqueId = static_cast<int32_t>(0x80000001u);
    // Ten significant digits, one more than the text keeps, so it comes out as 1.23456789e+09.
    version = 1234567890;
    isInstrument = true;
    mpeEnabledParam = 0;
    // The explicit length 3 keeps the NUL inside the id, where a plain literal would end after the
    // a. The default of -60 lies below the minimum of 0.1 and must be written as it is, not
    // clamped.
    mpc::Param p = floatParam(std::string("a\0b", 3), 0.1f, 20000.0f, -60.0f);
    p.unit = "\xc2\xb5s";
    p.skew = 0.3f;
    // None of the four kind names belongs to 7; the expected text falls back to "float".
    p.kind = static_cast<mpc::ParamKind>(7);
    addParameter(p);
    mpc::Param limitless = floatParam("inf", 0.0f, std::numeric_limits<float>::infinity(), 0.0f);
    addParameter(limitless);
    addParameter(mpc::Param("pick", "Pick", {"one\n", "", "th\"ree"}, 2));
    addProgram("Odd\tone", std::vector<float>{0.5f, 1.0f / 3.0f});  // fewer values than parameters
  }
};

// Memory image of the set-all request: a 32-bit count with the floats directly behind it. Sixteen
// slots exceed Kelvane's twelve parameters, so a count of 13 still describes memory inside the
// record.
struct SetAllRecord {
  int32_t count;
  float values[16];
};

}  // namespace

TEST(Descriptor, KelvaneTextMatchesTheDeclaredTables) {
  kelvane::Kelvane fx;
  intptr_t length = 0;
  const std::string text = describe(fx, &length);
  ASSERT_GT(length, 0);
  // strlen stops at the first NUL, so equality shows that the length leaves out the terminator and
  // that no raw NUL sits in the text.
  EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(fx.descriptorText.c_str()));
  const std::string header =
      "{\"sdkTools\":1,\"name\":\"Kelvane\",\"vendor\":\"QUORVEX\",\"uniqueId\":1266052206,\"version\":1000,"
      "\"isInstrument\":false,\"mpe\":false,\"numInputs\":2,\"numOutputs\":2,\"params\":[{\"index\":0,\"id\":\"mode\",";
  EXPECT_EQ(text.substr(0, header.size()), header);

  // ordered_json keeps keys in the order they were read; the default json type sorts them, which
  // would defeat the byte comparison and the key lists below.
  const Json json = Json::parse(text);
  // Compact, in the written key order, nothing else: re-serialising gives the same bytes.
  EXPECT_EQ(json.dump(), text);
  const std::vector<std::string> topKeys = {"sdkTools", "name", "vendor", "uniqueId", "version", "isInstrument",
                                            "mpe", "numInputs", "numOutputs", "params", "programs"};
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, topKeys);
  // Packs four characters with the first in the top byte: 'K', 'v', 'l', 'n' give 0x4B766C6E, the
  // 1266052206 in the header.
  EXPECT_EQ(json["uniqueId"].get<uint32_t>(), static_cast<uint32_t>(('K' << 24) | ('v' << 16) | ('l' << 8) | 'n'));

  const std::vector<std::string> paramKeys = {"index", "id", "name", "unit", "kind", "min", "max",
                                              "default", "skew", "log", "decimals", "choices"};
  // Indexed by the numeric value of the parameter's kind, so the order must follow that enum.
  const char* const kindNames[] = {"float", "int", "bool", "choice"};
  ASSERT_EQ(json["params"].size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    const Json& p = json["params"][i];
    const mpc::Param& d = fx.params[i];
    keys.clear();
    for (const auto& item : p.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, paramKeys);
    EXPECT_EQ(p["index"].get<int>(), static_cast<int>(i));
    EXPECT_EQ(p["id"].get<std::string>(), d.id);
    EXPECT_EQ(p["name"].get<std::string>(), d.name);
    EXPECT_EQ(p["unit"].get<std::string>(), d.unit);
    EXPECT_EQ(p["kind"].get<std::string>(), kindNames[static_cast<int>(d.kind)]);
    // Exact comparison works because nine significant digits are enough to bring any finite float
    // back unchanged.
    EXPECT_EQ(p["min"].get<float>(), d.min);
    EXPECT_EQ(p["max"].get<float>(), d.max);
    EXPECT_EQ(p["default"].get<float>(), d.defaultValue);
    EXPECT_EQ(p["skew"].get<float>(), d.skew);
    EXPECT_EQ(p["log"].get<bool>(), d.logarithmic);
    EXPECT_EQ(p["decimals"].get<int>(), d.decimals);
    EXPECT_EQ(p["choices"].get<std::vector<std::string>>(), d.choices);
  }
  ASSERT_EQ(json["programs"].size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const Json& program = json["programs"][i];
    EXPECT_EQ(program.size(), 2u);
    EXPECT_EQ(program["name"].get<std::string>(), fx.programs[i].name);
    EXPECT_EQ(program["values"].get<std::vector<float>>(), fx.programs[i].values) << fx.programs[i].name;
  }

  // A second request builds the same text in the same buffer.
  const char* again = nullptr;
  EXPECT_EQ(fx.describePlugin(kDescribe, &again), length);
  EXPECT_EQ(again, fx.descriptorText.c_str());
  EXPECT_EQ(std::string(again, static_cast<std::size_t>(length)), text);
  EXPECT_EQ(again[length], '\0');
}

TEST(Descriptor, EffectWithoutParametersOrPrograms) {
  EmptyEffect fx;
  EXPECT_EQ(describe(fx),
            "{\"sdkTools\":1,\"name\":\"Counting\",\"vendor\":\"Tests\",\"uniqueId\":1415934836,\"version\":1,"
            "\"isInstrument\":false,\"mpe\":false,\"numInputs\":2,\"numOutputs\":2,\"params\":[],\"programs\":[]}");
}

TEST(Descriptor, EscapesStringsAndWritesNumbersAsShortestNineDigits) {
  OddEffect fx;
  const std::string text = describe(fx);
  // Nine digits expose the stored float: 0.1f reads 0.100000001 and 1/3 reads 0.333333343, while
  // 20000 gains no point or zeros. Quotes, backslashes and control characters below 0x20 are
  // escaped; 0x7f and the UTF-8 bytes pass through.
  const std::vector<std::string> pieces = {
      "\"name\":\"Tab\\u0009here \\\"q\\\" back\\\\slash \\u001f end\"",
      "\"vendor\":\"Caf\xc3\xa9\x7f\"",
      "\"uniqueId\":2147483649,",
      "\"version\":1.23456789e+09,",
      "\"isInstrument\":true,\"mpe\":true,",
      "{\"index\":0,\"id\":\"a\\u0000b\",\"name\":\"a\\u0000b\",\"unit\":\"\xc2\xb5s\",\"kind\":\"float\","
      "\"min\":0.100000001,\"max\":20000,\"default\":-60,\"skew\":0.300000012,\"log\":false,\"decimals\":2,"
      "\"choices\":[]}",
      "\"max\":null,",  // JSON has no infinity
      "\"kind\":\"choice\",\"min\":0,\"max\":2,\"default\":2,",
      "\"choices\":[\"one\\u000a\",\"\",\"th\\\"ree\"]}",
      "\"programs\":[{\"name\":\"Odd\\u0009one\",\"values\":[0.5,0.333333343]}]}",
  };
  for (const std::string& piece : pieces) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\nin " << text;

  const Json json = Json::parse(text);
  EXPECT_EQ(json["name"].get<std::string>(), fx.name);
  EXPECT_EQ(json["vendor"].get<std::string>(), fx.vendor);
  EXPECT_EQ(json["params"][0]["id"].get<std::string>(), std::string("a\0b", 3));
  EXPECT_EQ(json["params"][0]["unit"].get<std::string>(), "\xc2\xb5s");
  EXPECT_EQ(json["params"][0]["min"].get<float>(), 0.1f);
  EXPECT_EQ(json["params"][2]["choices"][2].get<std::string>(), "th\"ree");
  EXPECT_EQ(json["programs"][0]["values"][1].get<float>(), 1.0f / 3.0f);
}

TEST(Descriptor, NumbersIgnoreADecimalCommaLocale) {
  testing_locale::ScopedDecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << testing_locale::kNoDecimalCommaLocale;
  OddEffect odd;
  kelvane::Kelvane fx;
  const std::string oddText = describe(odd);
  const std::string text = describe(fx);
  // Back to the usual locale before the checks, so that only the two describe calls run under the
  // decimal comma.
  comma.restore();
  EXPECT_NE(oddText.find("\"min\":0.100000001,"), std::string::npos);
  EXPECT_NE(oddText.find("\"version\":1.23456789e+09,"), std::string::npos);
  EXPECT_NO_THROW(Json::parse(oddText));
  EXPECT_EQ(Json::parse(text).dump(), text);
}

TEST(Descriptor, SetAllStoresPlainValuesAndAsksForAReset) {
  kelvane::Kelvane fx;
  SetAllRecord record{};
  record.count = 12;
  const float plain[12] = {1, 1, 42, 0, 100, 6000, 150, 33, 66, 99, 50, -6.5f};
  std::memcpy(record.values, plain, sizeof plain);
  EXPECT_EQ(fx.describePlugin(kSetAll, &record), 12);
  EXPECT_TRUE(fx.resetPending.load());
  float back[16] = {};
  EXPECT_EQ(fx.describePlugin(kGetAll, back), 12);
  for (int i = 0; i < 12; ++i) {
    // The tolerance grows with the value, about 6 for 6000 and 0.001 for 0, to leave room for
    // rounding when plain values are converted for storage and back.
    EXPECT_NEAR(back[i], plain[i], 1e-3f * (std::fabs(plain[i]) + 1.0f)) << i;
    EXPECT_EQ(back[i], fx.plainValue(i));
  }
  EXPECT_EQ(back[12], 0.0f);  // nothing beyond the parameters
}

TEST(Descriptor, SetAllReportsEachStoreAndSkipsNaN) {
  struct ThreeEffect : CountingEffect {
    ThreeEffect() {
      for (const char* id : {"a", "b", "c"}) addParameter(floatParam(id, 0.0f, 10.0f, 5.0f));
    }
  } fx;
  // With a range of 0 to 10 and a default of 5, 2 becomes 0.2 normalized, NaN leaves 0.5 in place,
  // and 40 is clamped to 10, giving 1.0. The answer still counts all three, though only two
  // changes are reported.
  SetAllRecord record{3, {2.0f, std::numeric_limits<float>::quiet_NaN(), 40.0f}};
  EXPECT_EQ(fx.describePlugin(kSetAll, &record), 3);
  EXPECT_EQ(fx.normalizedValue(0), 0.2f);
  EXPECT_EQ(fx.normalizedValue(1), 0.5f);  // unchanged
  EXPECT_EQ(fx.normalizedValue(2), 1.0f);
  ASSERT_EQ(fx.changes.size(), 2u);
  EXPECT_EQ(fx.changes[0], std::make_pair(0, 2.0f));
  EXPECT_EQ(fx.changes[1], std::make_pair(2, 10.0f));
  EXPECT_EQ(fx.resets, 0);
}

TEST(Descriptor, SetAllWithTheWrongCountChangesNothing) {
  for (int32_t count : {11, 13, 0, -12}) {
    // A fresh effect for each count, so a change let through by one cannot become the next one's
    // starting state.
    kelvane::Kelvane fx;
    const std::vector<uint8_t> before = fx.getChunk();
    SetAllRecord record{count, {}};
    EXPECT_EQ(fx.describePlugin(kSetAll, &record), 0) << count;
    EXPECT_FALSE(fx.resetPending.load());
    EXPECT_EQ(fx.getChunk(), before);
  }
  // Without parameters a count of 0 matches: the answer is 0, and the reset still comes.
  EmptyEffect empty;
  SetAllRecord record{0, {}};
  // A refused count is answered with 0 as well, so only the pending reset shows that this one was
  // accepted.
  EXPECT_EQ(empty.describePlugin(kSetAll, &record), 0);
  EXPECT_TRUE(empty.resetPending.load());
  // The 7 is a marker that survives only if get-all writes nothing.
  float untouched[1] = {7.0f};
  EXPECT_EQ(empty.describePlugin(kGetAll, untouched), 0);
  EXPECT_EQ(untouched[0], 7.0f);
}

TEST(Descriptor, NullPointerAndUnknownSubcommandsAnswerZero) {
  kelvane::Kelvane fx;
  // Builds the text first, so the last check compares against real content and not an empty
  // string.
  describe(fx);
  const std::string text = fx.descriptorText;
  for (intptr_t subcommand : {kDescribe, kSetAll, kGetAll}) EXPECT_EQ(fx.describePlugin(subcommand, nullptr), 0);
  SetAllRecord record{12, {}};
  for (intptr_t subcommand : {intptr_t{0}, intptr_t{4}, intptr_t{-1}, intptr_t{100}}) {
    EXPECT_EQ(fx.describePlugin(subcommand, &record), 0) << subcommand;
  }
  EXPECT_EQ(record.count, 12);
  EXPECT_EQ(record.values[0], 0.0f);
  EXPECT_FALSE(fx.resetPending.load());
  EXPECT_EQ(fx.descriptorText, text);
}
