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
// Throws Interrupted when a signal has come.
void stopIfInterrupted();

// While it lives, the reads or writes of the descriptor of a pipe or a
// device, which can wait for ever, also inside a library that retries them
// through EINTR (libsndfile does), end at a signal: from then on a read sees
// the end of a file and a write fails with EPIPE, however close to the
// signal the call was made. Any thread may hold one, for the calls it makes
// itself: the signal must come to that thread, as a batch sends it to each
// of its render threads.
class EndsOnInterrupt {
 public:
  enum Direction { kReads, kWrites };
  EndsOnInterrupt(int fd, Direction direction);
  ~EndsOnInterrupt();
  EndsOnInterrupt(const EndsOnInterrupt&) = delete;
  EndsOnInterrupt& operator=(const EndsOnInterrupt&) = delete;

 private:
  int slot_ = -1;  // -1: every slot was taken, and the descriptor is not watched
};

}  // namespace render
