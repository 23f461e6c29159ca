#include "tools/render/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace render {
namespace {

// More than the render threads of a batch and the main thread can hold.
constexpr int kWatchedSlots = 128;

// Set by the handler on whichever thread the signal came to, read by all.
std::atomic<int> gInterrupted{0};
// The descriptors a signal ends: (fd + 1) * 2 + direction, 0 for a free
// slot, -1 for one being taken; and the thread that watches each. The handler
// replaces only the descriptors of the thread it runs on, so that none is
// replaced while another thread closes it: a batch sends the signal to each
// of its render threads.
constexpr int kTaking = -1;
std::atomic<int> gWatched[kWatchedSlots];
std::atomic<pthread_t> gWatcher[kWatchedSlots];
// The read end of a pipe without a writer, which reads as the end of a file,
// and the write end of one without a reader, which fails every write.
int gEmptyPipe = -1;
int gBrokenPipe = -1;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pthread_t>::is_always_lock_free,
              "the signal handler reads the slots");

void onInterrupt(int) {
  gInterrupted.store(1);
  const pthread_t self = pthread_self();
  for (int i = 0; i < kWatchedSlots; ++i) {
    const int watched = gWatched[i].load();
    if (watched <= 0 || !pthread_equal(gWatcher[i].load(), self)) continue;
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

bool interrupted() { return gInterrupted.load() != 0; }

void stopIfInterrupted() {
  if (interrupted()) throw Interrupted();
}

EndsOnInterrupt::EndsOnInterrupt(int fd, Direction direction) {
  for (int i = 0; i < kWatchedSlots && slot_ < 0; ++i) {
    int expected = 0;
    if (gWatched[i].compare_exchange_strong(expected, kTaking)) slot_ = i;
  }
  if (slot_ < 0) return;
  gWatcher[slot_].store(pthread_self());
  gWatched[slot_].store((fd + 1) * 2 + direction);
}

EndsOnInterrupt::~EndsOnInterrupt() {
  if (slot_ >= 0) gWatched[slot_].store(0);
}

}  // namespace render
