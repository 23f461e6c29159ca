// The library's one exported function: one independent instance per call.
#include "framework/host/effect_record.h"

// Host's loading thread.
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
  return mpc::openEffect(&mpc::createPluginInstance, audioMaster);
}
