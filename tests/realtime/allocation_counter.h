// Counts heap and mutex calls made on the current thread while armed. The test
// executable defines malloc and friends, so calls from the dlopen()ed plug-in
// (including its own static C++ runtime) land here first.
#pragma once

#include <cstdint>

namespace realtime {

struct Counts {
  uint64_t allocations = 0;  // malloc, calloc, realloc, memalign, operator new
  uint64_t frees = 0;        // free, operator delete
  uint64_t locks = 0;        // pthread_mutex_lock / trylock
  uint64_t total() const { return allocations + frees + locks; }
};

// Arms counting on this thread until the guard goes out of scope.
class CountingScope {
 public:
  CountingScope();
  ~CountingScope();
  CountingScope(const CountingScope&) = delete;
  CountingScope& operator=(const CountingScope&) = delete;
};

Counts& counts();
void resetCounts();

}  // namespace realtime
