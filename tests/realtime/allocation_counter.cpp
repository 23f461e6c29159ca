/*
 * Replaces the C heap functions, the pthread mutex locks and the global operator new and delete
 * with wrappers that count a call and then pass it on to the real implementation. Counting happens
 * while the calling thread is armed by a CountingScope, and both the flag and the counts are
 * thread-local, so other threads never disturb a measurement. A caller resets the counts, opens a
 * scope around the code under test and reads the counts after the scope has closed.
 */
#include "tests/realtime/allocation_counter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// glibc's own entry points. Calling them directly keeps the wrappers from recursing into
// themselves and needs no dlsym lookup, which might itself allocate.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace realtime {
namespace {

thread_local bool armed = false;
thread_local Counts threadCounts;

using MutexFunction = int (*)(pthread_mutex_t*);
MutexFunction realLock = nullptr;
MutexFunction realTrylock = nullptr;

void resolveMutexFunctions() {
  if (realLock == nullptr) {
    // RTLD_NEXT skips the wrapper defined here and finds the next definition in load order.
    realLock = reinterpret_cast<MutexFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    realTrylock = reinterpret_cast<MutexFunction>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
  }
}

// Resolves during static initialisation. The wrappers still check, because a lock may be taken
// before this constructor runs.
struct Resolver {
  Resolver() { resolveMutexFunctions(); }
} resolver;

}  // namespace

CountingScope::CountingScope() { armed = true; }
// The flag is not a depth count, so the end of an inner scope also disarms the outer one.
CountingScope::~CountingScope() { armed = false; }
Counts& counts() { return threadCounts; }
void resetCounts() { threadCounts = Counts{}; }

}  // namespace realtime

using realtime::threadCounts;

extern "C" {

void* malloc(std::size_t size) {
  if (realtime::armed) ++threadCounts.allocations;
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  if (realtime::armed) ++threadCounts.allocations;
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  // Counts as one allocation and no free, even when the block moves.
  if (realtime::armed) ++threadCounts.allocations;
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  if (realtime::armed) ++threadCounts.allocations;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (realtime::armed) ++threadCounts.allocations;
  *out = __libc_memalign(alignment, size);
  return *out == nullptr ? 12 /* ENOMEM */ : 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (realtime::armed) ++threadCounts.allocations;
  return __libc_memalign(alignment, size);
}
void free(void* p) {
  // Freeing null does nothing, so it is not counted.
  if (realtime::armed && p != nullptr) ++threadCounts.frees;
  __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (realtime::armed) ++threadCounts.locks;
  realtime::resolveMutexFunctions();
  return realtime::realLock(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  if (realtime::armed) ++threadCounts.locks;
  realtime::resolveMutexFunctions();
  return realtime::realTrylock(mutex);
}

}  // extern "C"

// The test's own operator new goes through malloc above; these make the count
// independent of how the C++ runtime routes it.
void* operator new(std::size_t size) {
  // A zero-size new must return a non-null pointer, so it asks for one byte.
  if (void* p = malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
