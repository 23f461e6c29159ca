// Reads a preset from arbitrary bytes as kelvane-render does, applies it,
// saves the setting as a preset and reads that into a fresh instance: the
// saved preset must be accepted and give the very same values, and save to
// the same text again. Every refusal's message must print unchanged by a
// second escaping, so that nothing in it can reach a terminal raw.
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/host/effect_record.h"
#include "tools/render/failure.h"
#include "tools/render/plugin_host.h"
#include "tools/render/preset.h"
#include "tools/render/settings.h"

namespace {

AEffect* openKelvane(audioMasterCallback host) { return mpc::openEffect(&mpc::createPluginInstance, host); }

void checkMessage(const std::string& message) {
  const std::string shown = render::printable(message);
  if (render::printable(shown) != shown) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  render::Reporter silent;
  silent.stream = nullptr;
  render::PluginHost first(&openKelvane, "kelvane");
  try {
    render::applyPreset(first, render::parsePreset(text, "fuzz.json"), silent);
  } catch (const render::Failure& failure) {
    checkMessage(failure.message());
    return 0;
  }
  const std::string saved = render::presetText(first, first.currentProgram());

  render::PluginHost second(&openKelvane, "kelvane");
  try {
    render::applyPreset(second, render::parsePreset(saved, "saved.json"), silent);
  } catch (const render::Failure&) {
    std::abort();  // the tool refuses a preset it saved itself
  }
  for (int32_t i = 0; i < first.numParams(); ++i) {
    const float a = first.normalizedValue(i);
    const float b = second.normalizedValue(i);
    if (std::memcmp(&a, &b, sizeof a) != 0) std::abort();
  }
  if (render::presetText(second, second.currentProgram()) != saved) std::abort();
  return 0;
}
