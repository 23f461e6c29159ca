// Drives the LV2 binding the way an arbitrary host may: any rate and block
// length option at instantiation, ports connected, reconnected and left
// unconnected (audio in place or not), control values given by their bits,
// activate and deactivate in any order, runs of 0 to 4096 frames. Every
// output sample stays within the trimmed clipper range and is never
// subnormal.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "framework/lv2/bundle.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

constexpr uint32_t kMaxFrames = 4096;
constexpr uint32_t kControls = 12;
constexpr uint32_t kPorts = mpc::lv2::kFirstControl + kControls;

enum class Action : uint8_t { Connect, SetControl, Activate, Deactivate, Run };

// Rates a host may pass, and then any bits at all.
constexpr double kRates[] = {44100.0, 48000.0, 8000.0, 192000.0, 0.0, -1.0, 1e-40, 5e-324, 1e39};

LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
  auto& ids = *static_cast<std::map<std::string, LV2_URID>*>(handle);
  const auto found = ids.find(uri);
  if (found != ids.end()) return found->second;
  const auto id = static_cast<LV2_URID>(ids.size() + 1);
  ids.emplace(uri, id);
  return id;
}

bool sound(const float* samples, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (std::fpclassify(samples[i]) == FP_SUBNORMAL) return false;
  }
  return fuzzing::outputsSound(samples, count);
}

struct Host {
  std::map<std::string, LV2_URID> ids;
  LV2_URID_Map map{&ids, &mapUri};
  int32_t blockLength = 0;
  LV2_Options_Option options[2] = {};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
  const LV2_Feature* features[3] = {};

  // Audio buffers: two inputs and two outputs; controls by port.
  std::vector<float> audio[4];
  float controls[kControls] = {};
  float* connected[kPorts] = {};

  Host() {
    for (auto& buffer : audio) buffer.assign(kMaxFrames, 0.0f);
  }

  // None, the map alone, or the map and an options list whose block length
  // option may have the wrong type or size.
  const LV2_Feature* const* featuresFrom(fuzzing::FuzzInput& in) {
    const uint32_t shape = in.below(4);
    if (shape == 0) return nullptr;
    features[0] = &mapFeature;
    features[1] = shape >= 2 ? &optionsFeature : nullptr;
    features[2] = nullptr;
    blockLength = in.take<int32_t>();
    options[0] = LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, mapUri(&ids, LV2_BUF_SIZE__maxBlockLength),
                                    shape == 3 ? static_cast<uint32_t>(in.below(8)) : uint32_t{sizeof(int32_t)},
                                    mapUri(&ids, in.below(4) == 0 ? LV2_ATOM__Float : LV2_ATOM__Int), &blockLength};
    options[1] = LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    return features;
  }

  void connect(const LV2_Descriptor* d, LV2_Handle h, fuzzing::FuzzInput& in) {
    const uint32_t port = in.below(kPorts + 2);  // past the last port too
    float* data = nullptr;
    if (port < mpc::lv2::kFirstControl) {
      // Unconnected, its own buffer, or (for an output) its input's buffer.
      const uint32_t choice = in.below(3);
      if (choice == 1) data = audio[port].data();
      if (choice == 2) data = audio[port % mpc::lv2::kFirstAudioOutput].data();
    } else if (port < kPorts && in.below(4) != 0) {
      data = &controls[port - mpc::lv2::kFirstControl];
    }
    if (port < kPorts) connected[port] = data;
    d->connect_port(h, port, data);
  }

  void run(const LV2_Descriptor* d, LV2_Handle h, fuzzing::FuzzInput& in) {
    const uint32_t frames = in.below(kMaxFrames + 1);
    const uint8_t shape = in.take<uint8_t>();
    const float odd = in.take<float>();
    for (uint32_t k = 0; k < mpc::lv2::kFirstAudioOutput; ++k) {
      for (uint32_t i = 0; i < kMaxFrames; ++i) {
        const float x = std::sin(static_cast<float>(i) * (0.03f + 0.02f * static_cast<float>(k))) * 0.8f;
        audio[k][i] = (shape & 1) != 0 && i % 89 == 0 ? odd : x;
      }
    }
    d->run(h, frames);
    if (frames == 0) return;
    for (uint32_t port = mpc::lv2::kFirstAudioOutput; port < mpc::lv2::kFirstControl; ++port) {
      if (connected[port] != nullptr && !sound(connected[port], frames)) std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput in(data, size);
  const LV2_Descriptor* d = lv2_descriptor(0);
  if (d == nullptr || lv2_descriptor(1) != nullptr) std::abort();
  Host host;
  const uint32_t rateChoice = in.below(std::size(kRates) + 1);
  const double rate = rateChoice < std::size(kRates) ? kRates[rateChoice] : in.take<double>();
  LV2_Handle h = d->instantiate(d, rate, "/nonexistent/kelvane.lv2/", host.featuresFrom(in));
  if (h == nullptr) return 0;
  // Hosts connect every port before the first run; the fuzzer may undo that.
  for (uint32_t port = 0; port < kPorts; ++port) {
    host.connected[port] = port < mpc::lv2::kFirstControl ? host.audio[port].data()
                                                          : &host.controls[port - mpc::lv2::kFirstControl];
    d->connect_port(h, port, host.connected[port]);
  }
  bool active = false;
  int steps = 0;
  while (!in.empty() && steps++ < 64) {
    switch (static_cast<Action>(in.below(5))) {
      case Action::Connect:
        host.connect(d, h, in);
        break;
      case Action::SetControl:
        host.controls[in.below(kControls)] = in.take<float>();
        break;
      case Action::Activate:
        if (!active) d->activate(h);
        active = true;
        break;
      case Action::Deactivate:
        if (active) d->deactivate(h);
        active = false;
        break;
      case Action::Run:
        host.run(d, h, in);
        break;
    }
  }
  if (active) d->deactivate(h);
  d->cleanup(h);
  return 0;
}
