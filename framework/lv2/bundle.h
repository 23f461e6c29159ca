// What the binary and the bundle's description must agree on: the plug-in's
// URI, its file name and the port layout. Both the binding and the generator
// of the description take them from here.
#pragma once

#include <cstdint>

namespace mpc {
namespace lv2 {

constexpr const char* kPluginUri = "urn:quorvex:kelvane";
// Preset URIs are this prefix and the preset's file stem.
constexpr const char* kPresetUriPrefix = "urn:quorvex:kelvane:preset:";
constexpr const char* kBinaryFile = "kelvane.so";

// Ports: the audio inputs, then the audio outputs, then one control input per
// parameter in parameter index order.
constexpr uint32_t kNumAudioInputs = 2;
constexpr uint32_t kNumAudioOutputs = 2;
constexpr uint32_t kFirstAudioOutput = kNumAudioInputs;
constexpr uint32_t kFirstControl = kNumAudioInputs + kNumAudioOutputs;

}  // namespace lv2
}  // namespace mpc
