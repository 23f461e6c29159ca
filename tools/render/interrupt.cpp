#include "tools/render/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace render {
namespace {

// More than the render threads of a batch and the main thread can hold.
constexpr int kWatchedSlots = 128;

volatile std::sig_atomic_t gInterrupted = 0;
// The descriptors a signal ends: (fd + 1) * 2 + direction, 0 for a free slot.
std::atomic<int> gWatched[kWatchedSlots];
// The read end of a pipe without a writer, which reads as the end of a file,
// and the write end of one without a reader, which fails every write.
int gEmptyPipe = -1;
int gBrokenPipe = -1;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

void onInterrupt(int) {
  gInterrupted = 1;
  for (std::atomic<int>& slot : gWatched) {
    const int watched = slot.load();
    if (watched == 0) continue;
    const int fd = watched / 2 - 1;
    const int replacement = (watched & 1) == EndsOnInterrupt::kReads ? gEmptyPipe : gBrokenPipe;
    if (replacement >= 0) dup2(replacement, fd);
  }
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

EndsOnInterrupt::EndsOnInterrupt(int fd, Direction direction) {
  const int watched = (fd + 1) * 2 + direction;
  for (int i = 0; i < kWatchedSlots && slot_ < 0; ++i) {
    int expected = 0;
    if (gWatched[i].compare_exchange_strong(expected, watched)) slot_ = i;
  }
}

EndsOnInterrupt::~EndsOnInterrupt() {
  if (slot_ >= 0) gWatched[slot_].store(0);
}

}  // namespace render
