// Ctrl-C and SIGTERM end a run cleanly: every long stage (reading, rendering,
// writing, drawing) looks at the flag the handler sets and stops, so that no
// partial output and no temporary file remain.
#pragma once

#include "tools/render/failure.h"

namespace render {

// The stop a signal asked for; exit code 1.
class Interrupted : public Failure {
 public:
  explicit Interrupted(const std::string& message = "interrupted; no output written")
      : Failure(kExitFailed, message) {}
};

// Installs the handlers without SA_RESTART, so that a read or write blocked
// on a pipe, a terminal or a device returns at once with EINTR. SIGPIPE is
// ignored: a reader that goes away is a write error with a message.
void catchSignals();
bool interrupted();
// The descriptor of a pipe or a device, whose reads or writes can wait for
// ever, also inside a library that retries them through EINTR (libsndfile
// does): from a signal on, a read from it sees the end of a file and a write
// fails with EPIPE, however close to the signal the call was made. -1: none.
void endReadsOnInterrupt(int fd);
void endWritesOnInterrupt(int fd);
// Throws Interrupted when a signal has come.
void stopIfInterrupted();

}  // namespace render
