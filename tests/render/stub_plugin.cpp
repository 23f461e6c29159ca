// Libraries that a host can load but cannot use as plug-ins, for the render
// tool's error cases: one without the entry point, one whose entry point
// returns no effect record.
#include "framework/host/vst2.h"

#if defined(STUB_NULL_RECORD)
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) { return nullptr; }
#else
extern "C" __attribute__((visibility("default"))) int notAPlugin() { return 0; }
#endif
