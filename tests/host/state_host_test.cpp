// Saving and restoring state and reading the descriptor as a host does, through
// the effect record of the built kelvane.so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/headless_host.h"

using testing_host::HeadlessHost;

namespace {

// Goes in the index argument of effVendorSpecific; the value argument then picks one of the
// operations below, and the pointer argument carries its data.
constexpr int32_t kDescriptorCode = 0x4D506373;  // 'MPcs'
enum : intptr_t { kDescribe = 1, kSetAll = 2, kGetAll = 3 };

// The hex fixture: bytes as pairs of hex digits; lines starting with '#' are comments.
std::vector<uint8_t> readHexFixture(const std::string& name) {
  std::ifstream file(std::string(KELVANE_SOURCE_DIR) + "/tests/golden/" + name);
  // A missing file does not stop the test here: the function goes on to return no bytes, and the
  // caller's check of the size ends it.
  EXPECT_TRUE(file.good()) << name;
  std::vector<uint8_t> bytes;
  std::string line;
  while (std::getline(file, line)) {
    // Only a '#' in the first column starts a comment; further along a line it would reach
    // std::stoul as a word of its own and throw.
    if (!line.empty() && line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    while (words >> word) bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return bytes;
}

// Values are compared as bit patterns, so that 0.0 and -0.0 count as different and a NaN equals an
// identical NaN, neither of which holds for a float comparison.
std::vector<uint32_t> parameterBits(HeadlessHost& host) {
  std::vector<uint32_t> bits;
  for (int32_t i = 0; i < host.effect()->numParams; ++i) {
    const float v = host.getParameter(i);
    uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    bits.push_back(b);
  }
  return bits;
}

}  // namespace

TEST(StateHost, FreshChunkIsTheGoldenBytesWhateverTheIndex) {
  HeadlessHost host;
  ASSERT_NE(host.open(), nullptr);
  const std::vector<uint8_t> golden = readHexFixture("kelvane_fresh_chunk.hex");
  ASSERT_EQ(golden.size(), 183u);
  EXPECT_EQ(host.chunk(), golden);

  void* data = nullptr;
  EXPECT_EQ(host.dispatch(effGetChunk, 1, 0, &data), 183);
  ASSERT_NE(data, nullptr);
  // Copied out through the pointer the plug-in handed over; the test does not free that memory.
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 183), golden);
  EXPECT_EQ(host.dispatch(effGetChunk, 0, 0, nullptr), 0);
}

TEST(StateHost, ProjectRestoresIntoAFreshInstanceBitForBit) {
  HeadlessHost source;
  ASSERT_NE(source.open(), nullptr);
  // Selected before the parameters are written, because a program brings its own values and would
  // replace the random ones if it came second.
  source.dispatch(effSetProgram, 0, 3);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int32_t i = 0; i < source.effect()->numParams; ++i) source.setParameter(i, unit(random));
  const std::vector<uint8_t> saved = source.chunk();
  ASSERT_EQ(saved.size(), 183u);

  HeadlessHost target;
  ASSERT_NE(target.open(), nullptr);
  // Drops the calls made while opening, so that the check below sees only those of the restore.
  target.clearCalls();
  EXPECT_EQ(target.restoreChunk(saved), 1);
  EXPECT_TRUE(target.calls().empty()) << "a restore reports nothing to the host";
  EXPECT_EQ(parameterBits(target), parameterBits(source));
  EXPECT_EQ(target.chunk(), saved);

  // Changed afterwards and restored again: back to the saved values.
  for (int32_t i = 0; i < target.effect()->numParams; ++i) target.setParameter(i, 1.0f - target.getParameter(i));
  EXPECT_EQ(target.restoreChunk(saved), 1);
  EXPECT_EQ(parameterBits(target), parameterBits(source));
}

TEST(StateHost, DamagedChunksAreRefusedWithoutReadingPastThem) {
  HeadlessHost host;
  ASSERT_NE(host.open(), nullptr);
  const std::vector<uint8_t> fresh = host.chunk();
  // Changed after the fresh chunk was taken: if a damaged chunk were applied, it would bring back
  // the earlier value and the bits would differ from those in before.
  host.setParameter(2, 0.25f);
  const std::vector<uint32_t> before = parameterBits(host);

  // One byte changes and the length stays 183, so the refusal must come from the content and not
  // from the size.
  std::vector<uint8_t> wrongCode = fresh;
  wrongCode[3] = 'Q';
  EXPECT_EQ(host.restoreChunk(wrongCode), 0);
  EXPECT_EQ(host.dispatch(effSetChunk, 0, 183, nullptr), 0);
  EXPECT_EQ(host.dispatch(effSetChunk, 0, -1, const_cast<uint8_t*>(fresh.data())), 0);
  // The most negative size is a case of its own: negating it overflows, and cutting it from 64 to
  // 32 bits gives 0.
  EXPECT_EQ(host.dispatch(effSetChunk, 0, std::numeric_limits<intptr_t>::min(), const_cast<uint8_t*>(fresh.data())), 0);
  EXPECT_EQ(parameterBits(host), before);

  // Cut inside the first entry: nothing of it is applied.
  EXPECT_EQ(host.restoreChunk(std::vector<uint8_t>(fresh.begin(), fresh.begin() + 20)), 0);
  EXPECT_EQ(parameterBits(host), before);
}

TEST(StateHost, DescriptorListsAllParametersAndPrograms) {
  HeadlessHost host;
  ASSERT_NE(host.open(), nullptr);
  const char* text = nullptr;
  const intptr_t length = host.dispatch(effVendorSpecific, kDescriptorCode, kDescribe, &text);
  ASSERT_GT(length, 0);
  ASSERT_NE(text, nullptr);
  // The returned length leaves out the terminating zero, which must still be there.
  EXPECT_EQ(text[length], '\0');
  const auto json = nlohmann::json::parse(text, text + length);
  EXPECT_EQ(json["name"], "Kelvane");
  EXPECT_EQ(json["vendor"], "QUORVEX");
  EXPECT_EQ(json["uniqueId"].get<int64_t>(), host.effect()->uniqueID);
  EXPECT_EQ(json["version"], host.effect()->version);
  EXPECT_EQ(json["params"].size(), static_cast<std::size_t>(host.effect()->numParams));
  EXPECT_EQ(json["programs"].size(), static_cast<std::size_t>(host.effect()->numPrograms));
  EXPECT_EQ(host.dispatch(effVendorSpecific, kDescriptorCode, kDescribe, nullptr), 0);
  EXPECT_EQ(host.dispatch(effVendorSpecific, kDescriptorCode, 9, &text), 0);
}

TEST(StateHost, SetAllAndGetAllExchangePlainValues) {
  HeadlessHost host;
  ASSERT_NE(host.open(), nullptr);
  struct {
    // The count comes directly before the values, so the plug-in reads a 4-byte integer and then
    // 12 floats from one pointer.
    int32_t count;
    float values[12];
  } record{12, {1, 0, 50, 25, 100, 1000, 2000, 10, 20, 30, 40, -12}};
  host.clearCalls();
  EXPECT_EQ(host.dispatch(effVendorSpecific, kDescriptorCode, kSetAll, &record), 12);
  EXPECT_TRUE(host.calls().empty());
  // kGetAll gets a bare array without a count, so it must have room for all 12 floats.
  float plain[12] = {};
  EXPECT_EQ(host.dispatch(effVendorSpecific, kDescriptorCode, kGetAll, plain), 12);
  // The tolerance is 1 % of the value plus 0.01: 10.01 for 1000, 0.13 for -12, and still 0.01 for
  // 0, where a purely relative one would allow nothing.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(plain[i], record.values[i], 0.01f * (std::fabs(record.values[i]) + 1)) << i;

  // A count other than 12 must refuse the whole record: the 0 put into values[2] would show below
  // if any of it were applied, but 50 is still read back.
  record.count = 11;
  record.values[2] = 0.0f;
  EXPECT_EQ(host.dispatch(effVendorSpecific, kDescriptorCode, kSetAll, &record), 0);
  EXPECT_EQ(host.dispatch(effVendorSpecific, kDescriptorCode, kGetAll, plain), 12);
  EXPECT_NEAR(plain[2], 50.0f, 0.01f);
}
