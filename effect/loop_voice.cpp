/*
 * Plays one frame through a temporary cursor, then saves its progress.
 */
#include "effect/loop_voice.h"

namespace kelvane {

HeadSamples LoopVoice::readSample() {
  LoopCursor cursor(*this);
  const HeadSamples heads = cursor.read();
  cursor.storeTo(*this);
  return heads;
}

}  // namespace kelvane
