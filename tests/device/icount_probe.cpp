// Runs two loops of known length between instruction-count marks: 1000 and
// 2000 turns of four instructions. Under the counting plugin the second
// region costs exactly 4000 instructions more than the first, whatever the
// compiler puts around them, and so does the span of the second call.
#include <dlfcn.h>

#include "bench/icount/icount_mark.h"

namespace {

[[gnu::noinline]] void spin(int turns) {
  asm volatile(
      "1:\n\t"
      "nop\n\t"
      "nop\n\t"
#if defined(__aarch64__)
      "subs %w0, %w0, #1\n\t"
      "b.ne 1b\n\t"
#else
      "subs %0, %0, #1\n\t"
      "bne 1b\n\t"
#endif
      : "+r"(turns)
      :
      : "cc");
}

}  // namespace

int main() {
  // The probes are offsets in this program, which may be loaded anywhere.
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&spin), &self) == 0) return 1;
  kv_icount_base(self.dli_fbase);
  kv_icount_mark(0);
  spin(1000);
  kv_icount_mark(1);
  spin(2000);
  kv_icount_mark(2);
  return 0;
}
