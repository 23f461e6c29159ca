// Loads a plug-in library the way a host does and prints its effect record.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "framework/host/vst2.h"

namespace {

// Answers the version request, which a plug-in may make from inside its entry function, and
// returns 0 to everything else, so a time request gets a null pointer.
intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when the library, its entry point or the record cannot be had,
// and 0 after printing.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvane-info PLUGIN.so\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "kelvane-info: cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  using Entry = AEffect* (*)(audioMasterCallback);
  auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
  if (entry == nullptr) {
    std::fprintf(stderr, "kelvane-info: %s exports no VSTPluginMain\n", argv[1]);
    return 1;
  }
  AEffect* effect = entry(&hostCallback);
  if (effect == nullptr) {
    std::fprintf(stderr, "kelvane-info: the plug-in returned no effect record\n");
    return 1;
  }
  // Zero-filled, so a request the plug-in ignores prints as an empty string. Each holds 64
  // characters and a terminator.
  char name[65] = {}, vendor[65] = {};
  effect->dispatcher(effect, effGetEffectName, 0, 0, name, 0.0f);
  effect->dispatcher(effect, effGetVendorString, 0, 0, vendor, 0.0f);
  const int32_t id = effect->uniqueID;
  std::printf("record size      %zu bytes\n", sizeof(AEffect));
  std::printf("magic            0x%08x\n", static_cast<unsigned>(effect->magic));
  std::printf("name             %s\n", name);
  std::printf("vendor           %s\n", vendor);
  // Top byte first: 1266052206, or 0x4B766C6E, prints as 'Kvln'. The mask drops the sign bits that
  // a right shift copies into a negative id.
  std::printf("uniqueID         '%c%c%c%c'\n", (id >> 24) & 0xff, (id >> 16) & 0xff, (id >> 8) & 0xff, id & 0xff);
  std::printf("version          %d\n", effect->version);
  std::printf("parameters       %d\n", effect->numParams);
  std::printf("programs         %d\n", effect->numPrograms);
  std::printf("inputs/outputs   %d/%d\n", effect->numInputs, effect->numOutputs);
  std::printf("flags            %d\n", effect->flags);
  std::printf("initialDelay     %d\n", effect->initialDelay);
  std::printf("ioRatio          %g\n", static_cast<double>(effect->ioRatio));
  std::printf("processReplacing %s\n", effect->processReplacing != nullptr ? "yes" : "no");
  std::printf("processDouble    %s\n", effect->processDoubleReplacing != nullptr ? "yes" : "no");
  for (int32_t i = 0; i < effect->numParams; ++i) {
    // Declared inside the loop, so each parameter starts from zeroed buffers and cannot show the
    // text of the one before.
    char pname[33] = {}, display[33] = {}, label[33] = {};
    effect->dispatcher(effect, effGetParamName, i, 0, pname, 0.0f);
    effect->dispatcher(effect, effGetParamDisplay, i, 0, display, 0.0f);
    effect->dispatcher(effect, effGetParamLabel, i, 0, label, 0.0f);
    std::printf("  param %2d  %-10s %s %s\n", i, pname, display, label);
  }
  // Must precede dlclose, because the dispatcher's code lives in the library and may be unmapped
  // with it.
  effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
  dlclose(library);
  return 0;
}
