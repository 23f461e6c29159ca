// Golden rendering: a fixed, generated input through the built plug-in, with
// freeze pressed and released and both pitch voices on, compared with the
// stored rendering in tests/golden/: sound_render.txt holds one line per
// block with a hash of the block's exact output bits and its level, so that a
// change shows in a diff as the blocks it touched; sound_render.bin holds
// values of the rendering, which say how far a changed one moved.
//
// Verify mode (default): every block's hash must match exactly (the rendering
// is bit-identical on every target). Where blocks differ, the failure also
// gives the largest difference from the stored values, and whether it stays
// within rounding tolerances. Print mode, after an intended change of the
// sound: run this test with KELVANE_GOLDEN_PRINT=1 on the native build and it
// rewrites both files instead of comparing; then check that the armhf build
// matches them.
//
// The binary keeps it small: every 8th frame of both channels, every frame
// of the blocks around the capture, and per-block sums and sums of squares
// of every frame (so that a wrong sample between the stored ones still shows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/headless_host.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the fixture is stored little-endian");

namespace {

constexpr int32_t kBlock = 128;
constexpr int32_t kBlocks = 1034;  // about 3 s at 44100 Hz
constexpr int32_t kFrames = kBlock * kBlocks;
constexpr int32_t kPressBlock = 300;
constexpr int32_t kReleaseBlock = 800;
constexpr int32_t kDecimation = 8;
constexpr int32_t kRawFrom = (kPressBlock - 2) * kBlock;  // every frame around the capture
constexpr int32_t kRawCount = 12 * kBlock;
constexpr double kSampleTolerance = 1e-5;
constexpr double kSumTolerance = 1e-4;
constexpr char kMagic[4] = {'K', 'V', 'G', 'R'};
constexpr uint32_t kVersion = 1;

const std::string kFixturePath = std::string(KELVANE_SOURCE_DIR) + "/tests/golden/sound_render.bin";
const std::string kManifestPath = std::string(KELVANE_SOURCE_DIR) + "/tests/golden/sound_render.txt";

// Sine by recurrence in float64 from fixed constants (2 cos w and sin w), so
// that the input is bit-identical on every target whatever its libm.
struct Tone {
  double k;
  double previous = 0.0;
  double current;
  Tone(double twoCos, double sinW) : k(twoCos), current(sinW) {}
  double next() {
    const double value = previous;
    previous = current;
    current = k * current - value;
    return value;
  }
};

// A chord struck twice with an exponential decay, a low note on the right,
// and a little seeded noise.
void generateInput(std::vector<float>& left, std::vector<float>& right) {
  Tone a(1.9990175909339492, 0.03133955622145082);   // 220 Hz
  Tone c(1.998440627413973, 0.039481193944857364);   // 277.18 Hz
  Tone e(1.9977947583201812, 0.04694705429632702);   // 329.63 Hz
  Tone low(1.999754382651517, 0.01567170273176101);  // 110 Hz
  uint32_t noise = 0x2545F491u;
  double envelope = 1.0;
  left.resize(kFrames);
  right.resize(kFrames);
  for (int32_t i = 0; i < kFrames; ++i) {
    if (i == kFrames / 2) envelope = 0.8;
    envelope *= 0.99996;
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    const double n = (static_cast<double>(noise) / 4294967296.0 - 0.5) * 0.02;
    const double va = a.next(), vc = c.next(), ve = e.next(), vl = low.next();
    left[i] = static_cast<float>(envelope * (0.30 * va + 0.20 * vc + 0.15 * ve) + n);
    right[i] = static_cast<float>(envelope * (0.25 * va + 0.15 * ve + 0.20 * vl) - n);
  }
}

struct Summary {
  std::vector<float> decimated[2];
  std::vector<float> raw[2];
  std::vector<double> sums[2];
  std::vector<double> squares[2];
};

Summary summarise(const std::vector<float> (&out)[2]) {
  Summary s;
  for (int ch = 0; ch < 2; ++ch) {
    const std::vector<float>& x = out[ch];
    for (int32_t i = 0; i < kFrames; i += kDecimation) s.decimated[ch].push_back(x[i]);
    s.raw[ch].assign(x.begin() + kRawFrom, x.begin() + kRawFrom + kRawCount);
    for (int32_t b = 0; b < kBlocks; ++b) {
      double sum = 0.0, squares = 0.0;
      for (int32_t i = b * kBlock; i < (b + 1) * kBlock; ++i) {
        sum += x[i];
        squares += double(x[i]) * x[i];
      }
      s.sums[ch].push_back(sum);
      s.squares[ch].push_back(squares);
    }
  }
  return s;
}

struct Rendering {
  std::vector<float> out[2];
};

Rendering renderThroughThePlugin() {
  testing_host::HeadlessHost host;
  EXPECT_NE(host.open(), nullptr);
  host.setSampleRate(44100.0f);
  host.setBlockSize(kBlock);
  host.resume();
  host.setParameter(7, 0.5f);   // shimmer 50 %
  host.setParameter(8, 0.4f);   // sub 40 %
  host.setParameter(9, 0.8f);   // width 80 %
  host.setParameter(6, 0.8f);   // filter, about 4400 Hz
  host.setParameter(10, 0.3f);  // duck 30 %
  host.setParameter(4, 0.3f);   // fade-in, about 30 ms
  host.setParameter(5, 0.35f);  // release, about 270 ms
  std::vector<float> in[2];
  Rendering rendering;
  std::vector<float>(&out)[2] = rendering.out;
  generateInput(in[0], in[1]);
  out[0].assign(kFrames, 0.0f);
  out[1].assign(kFrames, 0.0f);
  for (int32_t b = 0; b < kBlocks; ++b) {
    if (b == kPressBlock) host.setParameter(1, 1.0f);
    if (b == kReleaseBlock) host.setParameter(1, 0.0f);
    const int32_t at = b * kBlock;
    host.processStereo(in[0].data() + at, in[1].data() + at, out[0].data() + at, out[1].data() + at, kBlock);
  }
  return rendering;
}

// FNV-1a over the bit patterns of one block of one channel.
uint64_t blockHash(const float* x) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int32_t i = 0; i < kBlock; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &x[i], sizeof bits);
    for (int byte = 0; byte < 4; ++byte) {
      h ^= (bits >> (8 * byte)) & 0xffu;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

double blockRms(const float* x) {
  double squares = 0.0;
  for (int32_t i = 0; i < kBlock; ++i) squares += double(x[i]) * x[i];
  return std::sqrt(squares / kBlock);
}

// The manifest's lines after its header: block, hash left, hash right, RMS
// left, RMS right (the levels are for reading; the hashes are compared).
std::vector<std::string> manifestLines(const Rendering& r) {
  std::vector<std::string> lines;
  for (int32_t b = 0; b < kBlocks; ++b) {
    const float* l = r.out[0].data() + b * kBlock;
    const float* rr = r.out[1].data() + b * kBlock;
    char line[96];
    std::snprintf(line, sizeof line, "%4d %016llx %016llx %.6f %.6f", static_cast<int>(b),
                  static_cast<unsigned long long>(blockHash(l)), static_cast<unsigned long long>(blockHash(rr)),
                  blockRms(l), blockRms(rr));
    lines.push_back(line);
  }
  return lines;
}

constexpr const char* kManifestHeader[] = {
    "# Kelvane golden rendering, one line per block of 128 frames (tests/host/sound_golden_test.cpp).",
    "# block  FNV-1a of the left and right output bits  RMS left and right",
};

// The block and hashes of a manifest line (its RMS columns are not compared).
std::string hashesOf(const std::string& line) {
  std::istringstream fields(line);
  std::string block, left, right;
  fields >> block >> left >> right;
  return block + " " + left + " " + right;
}

template <typename T>
void put(std::vector<uint8_t>& bytes, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof value);
}

template <typename T>
void putAll(std::vector<uint8_t>& bytes, const std::vector<T>& values) {
  for (const T& v : values) put(bytes, v);
}

std::vector<uint8_t> encode(const Summary& s) {
  std::vector<uint8_t> bytes(kMagic, kMagic + 4);
  for (uint32_t field : {kVersion, uint32_t(kFrames), uint32_t(kBlock), uint32_t(kDecimation), uint32_t(kRawFrom),
                         uint32_t(kRawCount)}) {
    put(bytes, field);
  }
  for (int ch = 0; ch < 2; ++ch) putAll(bytes, s.decimated[ch]);
  for (int ch = 0; ch < 2; ++ch) putAll(bytes, s.raw[ch]);
  for (int ch = 0; ch < 2; ++ch) putAll(bytes, s.sums[ch]);
  for (int ch = 0; ch < 2; ++ch) putAll(bytes, s.squares[ch]);
  return bytes;
}

// Reads the stored values back in the layout encode writes.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  template <typename T>
  T next() {
    T value{};
    if (at_ + sizeof value <= bytes_.size()) std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  bool exhausted() const { return at_ == bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// The largest difference between the stored values and these (infinite
// where either is not a number).
template <typename T>
double largestDifference(Reader& reader, const std::vector<T>& actual) {
  double largest = 0.0;
  for (const T& value : actual) {
    const double difference = std::fabs(reader.next<T>() - static_cast<double>(value));
    largest = difference <= largest ? largest : (difference == difference ? difference : HUGE_VAL);
  }
  return largest;
}

}  // namespace

TEST(SoundGolden, RenderingMatchesTheStoredFixture) {
  const Rendering rendering = renderThroughThePlugin();
  const Summary rendered = summarise(rendering.out);
  const std::vector<std::string> lines = manifestLines(rendering);
  const char* print = std::getenv("KELVANE_GOLDEN_PRINT");
  if (print != nullptr && std::string(print) == "1") {
    const std::vector<uint8_t> bytes = encode(rendered);
    std::ofstream file(kFixturePath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << "cannot write " << kFixturePath;
    std::ofstream manifest(kManifestPath, std::ios::trunc);
    for (const char* header : kManifestHeader) manifest << header << '\n';
    for (const std::string& line : lines) manifest << line << '\n';
    ASSERT_TRUE(manifest.good()) << "cannot write " << kManifestPath;
    std::cout << "rewrote " << kFixturePath << " (" << bytes.size() << " bytes) and " << kManifestPath << "\n";
    return;
  }

  std::ifstream manifest(kManifestPath);
  ASSERT_TRUE(manifest.good()) << "missing " << kManifestPath << "; see the comment at the top of this test";
  std::vector<std::string> stored;
  for (std::string line; std::getline(manifest, line);) {
    if (!line.empty() && line[0] != '#') stored.push_back(line);
  }
  EXPECT_EQ(stored.size(), lines.size()) << "blocks in " << kManifestPath;
  int differing = 0;
  for (std::size_t b = 0; b < lines.size() && b < stored.size(); ++b) {
    if (hashesOf(stored[b]) != hashesOf(lines[b]) && ++differing <= 5) {
      ADD_FAILURE() << "block " << b << ": stored " << stored[b] << ", rendered " << lines[b];
    }
  }
  EXPECT_EQ(differing, 0) << "blocks whose output bits differ from " << kManifestPath;

  std::ifstream file(kFixturePath, std::ios::binary);
  ASSERT_TRUE(file.good()) << "missing " << kFixturePath << "; see the comment at the top of this test";
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Reader reader(bytes);
  char magic[4];
  for (char& m : magic) m = reader.next<char>();
  ASSERT_EQ(std::memcmp(magic, kMagic, 4), 0);
  ASSERT_EQ(reader.next<uint32_t>(), kVersion);
  ASSERT_EQ(reader.next<uint32_t>(), uint32_t(kFrames));
  ASSERT_EQ(reader.next<uint32_t>(), uint32_t(kBlock));
  ASSERT_EQ(reader.next<uint32_t>(), uint32_t(kDecimation));
  ASSERT_EQ(reader.next<uint32_t>(), uint32_t(kRawFrom));
  ASSERT_EQ(reader.next<uint32_t>(), uint32_t(kRawCount));
  double sample = 0.0, sum = 0.0;
  for (int ch = 0; ch < 2; ++ch) sample = std::max(sample, largestDifference(reader, rendered.decimated[ch]));
  for (int ch = 0; ch < 2; ++ch) sample = std::max(sample, largestDifference(reader, rendered.raw[ch]));
  for (int ch = 0; ch < 2; ++ch) sum = std::max(sum, largestDifference(reader, rendered.sums[ch]));
  for (int ch = 0; ch < 2; ++ch) sum = std::max(sum, largestDifference(reader, rendered.squares[ch]));
  EXPECT_TRUE(reader.exhausted()) << "fixture longer than expected";
  if (differing > 0) {
    const bool rounding = sample <= kSampleTolerance && sum <= kSumTolerance;
    ADD_FAILURE() << "the rendering moved by up to " << sample << " in a stored sample and " << sum
                  << " in a block's sum or sum of squares: "
                  << (rounding ? "within rounding, as a changed order of operations moves it"
                               : "more than rounding moves it");
  }
}
