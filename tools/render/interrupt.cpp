#include "tools/render/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace render {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;
volatile std::sig_atomic_t gWaitingRead = -1;
volatile std::sig_atomic_t gWaitingWrite = -1;
// The read end of a pipe without a writer, which reads as the end of a file,
// and the write end of one without a reader, which fails every write.
int gEmptyPipe = -1;
int gBrokenPipe = -1;

void onInterrupt(int) {
  gInterrupted = 1;
  const int reading = gWaitingRead;
  const int writing = gWaitingWrite;
  if (reading >= 0 && gEmptyPipe >= 0) dup2(gEmptyPipe, reading);
  if (writing >= 0 && gBrokenPipe >= 0) dup2(gBrokenPipe, writing);
}

// One end of a new pipe, the other closed; -1 when none can be made.
int halfPipe(int end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  close(ends[1 - end]);
  return ends[end];
}

}  // namespace

void catchSignals() {
  if (gEmptyPipe < 0) gEmptyPipe = halfPipe(0);
  if (gBrokenPipe < 0) gBrokenPipe = halfPipe(1);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return gInterrupted != 0; }

void stopIfInterrupted() {
  if (interrupted()) throw Interrupted();
}

void endReadsOnInterrupt(int fd) { gWaitingRead = fd; }

void endWritesOnInterrupt(int fd) { gWaitingWrite = fd; }

}  // namespace render
