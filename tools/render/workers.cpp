/*
 * Starts threads on stacks this code maps itself, and releases each stack once its thread has
 * ended. The threads share one work function, so it must bear being run by several at once.
 */
#include "tools/render/workers.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace render {
namespace {

// As much as glibc gives a thread by default, with a guard page below it.
constexpr std::size_t kStackBytes = std::size_t{8} << 20;

void* runWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

std::size_t pageBytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

}  // namespace

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first: a process held to 2 of 8 processors gets 2.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

WorkerThreads::WorkerThreads(int count, const std::function<void()>& work) : work_(work) {
  const std::size_t guard = pageBytes();
  for (int i = 0; i < count; ++i) {
    void* stack = mmap(nullptr, kStackBytes + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
    if (stack == MAP_FAILED) {
      refusal_ = std::strerror(errno);
      break;
    }
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error == 0) {
      // Stacks grow downwards, so an overflow hits this lowest page and faults instead of
      // overwriting other memory.
      mprotect(stack, guard, PROT_NONE);
      error = pthread_attr_setstack(&attributes, static_cast<char*>(stack) + guard, kStackBytes);
      pthread_t id{};
      // The threads hold a pointer to the member work_, so this object must stay in place until
      // they are joined.
      if (error == 0) error = pthread_create(&id, &attributes, &runWork, &work_);
      pthread_attr_destroy(&attributes);
      if (error == 0) {
        threads_.push_back(Thread{id, stack});
        continue;
      }
    }
    // No thread runs on this stack, so it is released here; threads already started carry on.
    munmap(stack, kStackBytes + guard);
    refusal_ = std::strerror(error);
    break;
  }
}

WorkerThreads::~WorkerThreads() { join(); }

void WorkerThreads::signalAll(int signal) {
  if (joined_) return;
  for (const Thread& t : threads_) pthread_kill(t.id, signal);
}

void WorkerThreads::join() {
  if (joined_) return;
  // Makes a second call, such as the destructor's, return at once, and keeps signalAll() from
  // using ids that are no longer valid.
  joined_ = true;
  for (const Thread& t : threads_) {
    pthread_join(t.id, nullptr);
    munmap(t.stack, kStackBytes + pageBytes());
  }
}

}  // namespace render
