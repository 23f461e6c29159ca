/*
 * Wraps one plug-in instance for the render: it checks the library and the record, turns problems
 * into Failure and moves stereo blocks through the plug-in's own number of channels. The
 * constructor opens the instance and sets the channel counts, and process then reuses the same
 * buffers for each block.
 */
#include "tools/render/plugin_host.h"

#include <algorithm>

#include "tools/render/failure.h"

namespace render {

std::unique_ptr<vsthost::PluginLibrary> loadPluginLibrary(const std::string& path) {
  auto library = std::make_unique<vsthost::PluginLibrary>(path);
  if (!library->opened()) throw Failure(kExitPlugin, "cannot load plug-in " + path + ": " + library->error());
  if (!library->loaded()) throw Failure(kExitPlugin, "plug-in " + path + " exports no VSTPluginMain");
  return library;
}

PluginHost::PluginHost(vsthost::EntryFunction entry, const std::string& path) : path_(path), host_(entry) {
  // The tool renders on one thread and answers every time request from here.
  host_.recording = false;
  // Set before open(), so that the time data is in place for the plug-in's first calls. The
  // pointer leads into this object, which therefore must not move; copying is deleted.
  host_.timeInfo = &timeInfo_;
  const char* problem = vsthost::unusableRecord(host_.open());
  if (problem != nullptr) {
    host_.close();
    throw Failure(kExitPlugin, "plug-in " + path + " " + problem);
  }
  // Sent only once the record has proved usable.
  host_.dispatch(effOpen);
  // At least a stereo pair each way; extra plug-in channels get silence.
  inputs_.resize(static_cast<std::size_t>(std::max(2, host_.effect()->numInputs)));
  outputs_.resize(static_cast<std::size_t>(std::max(2, host_.effect()->numOutputs)));
}

PluginHost::~PluginHost() = default;

std::string PluginHost::descriptorJson() {
  std::string json = host_.descriptorText();
  if (json.empty()) throw Failure(kExitPlugin, "plug-in " + path_ + " gives no JSON description ('MPcs' request)");
  return json;
}

const Description& PluginHost::description() {
  if (!described_) {
    // described_ is set after parsing, so a failed attempt leaves nothing cached and the next call
    // tries again.
    description_ = parseDescription(descriptorJson());
    described_ = true;
  }
  return description_;
}

void PluginHost::setSampleRate(double rate) {
  timeInfo_.sampleRate = rate;
  host_.setSampleRate(static_cast<float>(rate));
}

void PluginHost::process(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                         double samplePos) {
  const auto n = static_cast<std::size_t>(frames);
  inputPointers_.clear();
  for (std::size_t c = 0; c < inputs_.size(); ++c) {
    std::vector<float>& buffer = inputs_[c];
    // Buffers only grow: after a block of 512 frames one of 128 uses the first 128. Growing may
    // move them, so the pointers are collected anew for each block.
    buffer.resize(std::max(buffer.size(), n));
    if (c < 2) {
      std::copy(c == 0 ? inL : inR, (c == 0 ? inL : inR) + n, buffer.begin());
    } else {
      std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    }
    inputPointers_.push_back(buffer.data());
  }
  outputPointers_.clear();
  for (std::vector<float>& buffer : outputs_) {
    // Cleared each time, so a channel the plug-in leaves unwritten is silent instead of repeating
    // the last block.
    buffer.assign(std::max(buffer.size(), n), 0.0f);
    outputPointers_.push_back(buffer.data());
  }
  timeInfo_.samplePos = samplePos;
  host_.processReplacing(inputPointers_.data(), outputPointers_.data(), frames);
  std::copy(outputs_[0].begin(), outputs_[0].begin() + static_cast<std::ptrdiff_t>(n), outL);
  // A mono-output plug-in feeds both sides.
  const std::vector<float>& right = host_.effect()->numOutputs >= 2 ? outputs_[1] : outputs_[0];
  std::copy(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(n), outR);
}

}  // namespace render
