// The threads of a batch that renders several files at once.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace render {

// The processors this process may run on, at least 1.
int availableProcessors();

// Threads that each run work(), every one with a stack of its own: glibc's
// own stack allocation fails in an ARM program under qemu-user (armhf
// crashes, arm64 never returns), and the tool must run there too. work()
// must not throw.
class WorkerThreads {
 public:
  // Starts up to count threads, fewer when the system refuses one; then
  // refusal() says why.
  WorkerThreads(int count, const std::function<void()>& work);
  ~WorkerThreads();  // joins
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  int started() const { return static_cast<int>(threads_.size()); }
  const std::string& refusal() const { return refusal_; }
  // Sends the signal to every thread, so that one waiting in a system call returns.
  void signalAll(int signal);
  void join();

 private:
  struct Thread {
    pthread_t id;
    void* stack;
  };
  std::function<void()> work_;
  std::vector<Thread> threads_;
  std::string refusal_;
  bool joined_ = false;
};

}  // namespace render
