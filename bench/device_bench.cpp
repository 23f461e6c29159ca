// Kelvane's device figures: counts of executed guest instructions of the armhf
// build, under qemu-arm with the counting plugin of bench/icount. The program
// loads kelvane.so as a host does, generates all of its material first (every
// class of bench/material.h), and brackets every counted region with marks;
// it prints which mark label is which region on which material, and
// bench/device_figures.py turns the plugin's counts into the figures. Run it
// with tools/device-bench.sh, which also probes the library's calls of the
// capture's and the splices' phases (bench/device_probes.py).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/device_reference.h"
#include "bench/material.h"
#include "bench/icount/icount_mark.h"
#include "framework/host/vst2.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 128;
constexpr int kWarmBlocks = 130;       // more than a capture's 14000 samples
constexpr int kTonalPresses = 13;      // capture blocks on tonal material, each on its own
constexpr int kPressesPerClass = 3;    // on every other class that a seed varies
constexpr int kSettleBlocks = 200;     // after a capture, before the steady state is counted
constexpr int kFullChainBlocks = 20000;  // about a minute on tonal material: a few thousand splices
constexpr int kOtherFullChainBlocks = 3000;  // on every other class
constexpr int kLateFullChainBlocks = 1500;   // loud and quiet: still dozens of splices each
constexpr int kIdleBlocks = 2000;
constexpr int kReferenceLoops = 5;
constexpr int kMaterialBlocks = 1024;  // the steady-state runs cycle through this

// Mark labels; a region is the code between a kUncounted mark and its own.
// Captures and full-chain blocks have a label per material class.
enum Label : unsigned long {
  kUncounted = 0,
  kEmpty = 1,  // nothing: the cost of the marks themselves
  kIdle = 4,
  kExactLoopSearches = 5,
  kExactShimmerSplice = 6,
  kExactSubSplice = 7,
  kCapture = 20,
  kFullChain = 40,
};
constexpr int kClasses = sizeof bench::kMaterialClasses / sizeof bench::kMaterialClasses[0];
Label captureLabel(int c) { return static_cast<Label>(kCapture + c); }
Label fullChainLabel(int c) { return static_cast<Label>(kFullChain + c); }

// Out of line, so every region pays the same for its marks.
[[gnu::noinline]] void mark(Label label) { kv_icount_mark(label); }

// Every output sample of every block, folded in (FNV-1a over the bits): the
// runs with and without NEON must give the same.
uint64_t outputDigest = 14695981039346656037ull;
int32_t sink;  // search results the compiler must not drop

intptr_t benchHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

using bench::material;
using bench::MaterialClass;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "device_bench: %s\n", what.c_str());
  std::exit(1);
}

using Entry = AEffect* (*)(audioMasterCallback);

// One instance driven through its effect record, parameters found by name.
class Instance {
 public:
  explicit Instance(Entry entry) : effect_(entry(&benchHost)) {
    if (effect_ == nullptr || effect_->magic != kEffectMagic) fail("VSTPluginMain gave no effect");
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, kRate);
    dispatch(effSetBlockSize, 0, kBlock);
    dispatch(effMainsChanged, 0, 1);
  }
  ~Instance() {
    dispatch(effMainsChanged, 0, 0);
    dispatch(effClose);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  void set(const char* name, float normalized) { effect_->setParameter(effect_, index(name), normalized); }
  void block(const float* in) {
    process(in);
    digest();
  }
  // The same, with the processReplacing call counted under label.
  void countedBlock(const float* in, Label label) {
    mark(kUncounted);
    process(in);
    mark(label);
    digest();
  }
  // The full chain's settings: shimmer 55, sub 45, width 100, duck 60.
  void fullChain() {
    set("Shimmer", 0.55f);
    set("Sub", 0.45f);
    set("Width", 1.0f);
    set("Dry Duck", 0.6f);
  }

 private:
  void process(const float* in) {
    float* inputs[2] = {const_cast<float*>(in), const_cast<float*>(in)};
    float* outputs[2] = {outL_, outR_};
    effect_->processReplacing(effect_, inputs, outputs, kBlock);
  }
  void digest() const {
    for (const float* channel : {outL_, outR_}) {
      for (int32_t i = 0; i < kBlock; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &channel[i], sizeof bits);
        outputDigest = (outputDigest ^ bits) * 1099511628211ull;
      }
    }
  }
  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, float opt = 0.0f, void* ptr = nullptr) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }
  int32_t index(const char* name) {
    for (int32_t i = 0; i < effect_->numParams; ++i) {
      char text[64] = {};
      dispatch(effGetParamName, i, 0, 0.0f, text);
      if (std::strcmp(text, name) == 0) return i;
    }
    fail(std::string("no parameter named ") + name);
  }

  AEffect* effect_;
  float outL_[kBlock];
  float outR_[kBlock];
};

// Blocks of one stretch of material, wrapping around.
const float* blockOf(const std::vector<float>& in, int b) {
  return in.data() + static_cast<std::size_t>(b % (static_cast<int>(in.size()) / kBlock)) * kBlock;
}

// One press: the stretch of material it is made on, and its class.
struct Press {
  int which;  // index into bench::kMaterialClasses
  std::vector<float> in;
};

// The blocks in which a freeze engages, each after the history has filled
// with new material.
void captureBlocks(Entry entry, const std::vector<Press>& presses) {
  Instance instance(entry);
  instance.set("Shimmer", 0.55f);
  instance.set("Sub", 0.45f);
  for (const Press& press : presses) {
    for (int b = 0; b < kWarmBlocks; ++b) instance.block(blockOf(press.in, b));
    instance.set("Freeze", 1.0f);
    instance.countedBlock(blockOf(press.in, kWarmBlocks), captureLabel(press.which));
    instance.set("Freeze", 0.0f);
    instance.block(blockOf(press.in, kWarmBlocks + 1));
  }
}

// The full chain with a freeze held on material, every block counted.
void fullChainBlocks(Entry entry, const std::vector<float>& in, int blocks, Label label) {
  Instance instance(entry);
  instance.fullChain();
  for (int b = 0; b < kWarmBlocks; ++b) instance.block(blockOf(in, b));
  instance.set("Freeze", 1.0f);
  for (int b = kWarmBlocks; b <= kWarmBlocks + kSettleBlocks; ++b) instance.block(blockOf(in, b));
  for (int b = kWarmBlocks + kSettleBlocks + 1; b <= kWarmBlocks + kSettleBlocks + blocks; ++b) {
    instance.countedBlock(blockOf(in, b), label);
  }
}

// The chain as loaded, no freeze.
void idleBlocks(Entry entry, const std::vector<float>& in) {
  Instance instance(entry);
  for (int b = 0; b < kWarmBlocks; ++b) instance.block(blockOf(in, b));
  for (int b = kWarmBlocks; b < kWarmBlocks + kIdleBlocks; ++b) {
    instance.countedBlock(blockOf(in, b), kIdle);
  }
}

void exactSearches(const std::vector<std::vector<float>>& loops, const std::vector<float>& line) {
  for (const std::vector<float>& loop : loops) {
    mark(kUncounted);
    sink += device_bench::exactLoopSearches(loop.data());
    mark(kExactLoopSearches);
  }
  for (const bool shimmer : {true, false}) {
    device_bench::ExactSplice splice(shimmer, line.data(), line.size());
    while (splice.next()) {
      mark(kUncounted);
      sink += splice.search();
      mark(shimmer ? kExactShimmerSplice : kExactSubSplice);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: device_bench PATH/kelvane.so");
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) fail(dlerror());
  const auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
  if (entry == nullptr) fail("no VSTPluginMain");
  // The probes are offsets in the library.
  Dl_info loaded;
  if (dladdr(reinterpret_cast<void*>(entry), &loaded) == 0) fail("no load address for VSTPluginMain");
  kv_icount_base(loaded.dli_fbase);

  // All material first: nothing below generates any inside a counted region.
  const std::size_t pressLength = static_cast<std::size_t>(kBlock) * (kWarmBlocks + 2);
  const std::size_t steadyLength = static_cast<std::size_t>(kBlock) * kMaterialBlocks;
  std::vector<Press> presses;
  std::vector<std::vector<float>> steady(kClasses);
  for (int c = 0; c < kClasses; ++c) {
    const MaterialClass which = bench::kMaterialClasses[c].which;
    // Silence is one; the seed only picks the level of DC and the phase of the
    // square, and quiet noise takes the same path whatever its seed.
    const int count = which == MaterialClass::kTonal ? kTonalPresses
                      : which == MaterialClass::kSilence ? 1
                      : which == MaterialClass::kDc || which == MaterialClass::kSquare12 ||
                              which == MaterialClass::kQuiet
                          ? 2
                          : kPressesPerClass;
    for (int p = 0; p < count; ++p) {
      presses.push_back({c, material(which, pressLength, 100u + static_cast<unsigned>(p))});
    }
    steady[c] = material(which, steadyLength, 3);
  }
  const std::vector<float> idle = material(steadyLength, 1);
  std::vector<std::vector<float>> loops;
  for (int l = 0; l < kReferenceLoops; ++l) {
    loops.push_back(material(device_bench::loopLength(), 200u + static_cast<unsigned>(l)));
  }
  const std::vector<float> line = material(8192 * 2, 300u);

  std::printf("region %lu empty\nregion %lu idle_block\nregion %lu exact_loop_searches\n"
              "region %lu exact_shimmer_splice\nregion %lu exact_sub_splice\nframes_per_block %d\n",
              static_cast<unsigned long>(kEmpty), static_cast<unsigned long>(kIdle),
              static_cast<unsigned long>(kExactLoopSearches), static_cast<unsigned long>(kExactShimmerSplice),
              static_cast<unsigned long>(kExactSubSplice), kBlock);
  for (int c = 0; c < kClasses; ++c) {
    std::printf("region %lu capture_block %s\nregion %lu full_chain_block %s\n",
                static_cast<unsigned long>(captureLabel(c)), bench::kMaterialClasses[c].name,
                static_cast<unsigned long>(fullChainLabel(c)), bench::kMaterialClasses[c].name);
  }
  for (int i = 0; i < 3; ++i) {
    mark(kUncounted);
    mark(kEmpty);
  }
  captureBlocks(entry, presses);
  for (int c = 0; c < kClasses; ++c) {
    const MaterialClass which = bench::kMaterialClasses[c].which;
    const int blocks = which == MaterialClass::kTonal                                    ? kFullChainBlocks
                       : which == MaterialClass::kLoud || which == MaterialClass::kQuiet ? kLateFullChainBlocks
                                                                                          : kOtherFullChainBlocks;
    fullChainBlocks(entry, steady[c], blocks, fullChainLabel(c));
  }
  idleBlocks(entry, idle);
  exactSearches(loops, line);
  std::printf("output_digest %016llx\nsearch_sum %d\n", static_cast<unsigned long long>(outputDigest),
              static_cast<int>(sink));
  return 0;
}
