/*
 * Supplies the base object's neutral hook bodies, a resume that prepares if needed and then
 * resets, a host call that answers 0 without a callback or record, and a stderr log.
 */
#include "framework/host/plugin.h"

#include <cstdarg>
#include <cstdio>

namespace mpc {

Plugin::Plugin() {
  reservedRoles.fill(-1);
}

Plugin::~Plugin() = default;

void Plugin::prepare(double, int32_t) {}
void Plugin::reset() {}
float Plugin::outputTrim() { return 1.0f; }
void Plugin::parameterChanged(int32_t, float) {}
void Plugin::writeExtraState(std::vector<uint8_t>&) {}
void Plugin::readExtraState(const uint8_t*, uint32_t) {}
bool Plugin::formatParameter(int32_t, float, std::string&) { return false; }

void Plugin::resume() {
  if (!prepared) {
    prepare(hostSampleRate, maxBlockSize);
    // Set only after prepare returns, so a prepare that throws runs again at the next resume;
    // while the flag stays set, resumes just reset.
    prepared = true;
  }
  reset();
  midiInCount = 0;  // messages queued before a resume belong to no block
}

intptr_t Plugin::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  if (audioMaster == nullptr || effectRecord == nullptr) return 0;
  return audioMaster(effectRecord, opcode, index, value, ptr, opt);
}

void pluginLog(const char* format, ...) {
  std::fputs("[plugin] ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

}  // namespace mpc
