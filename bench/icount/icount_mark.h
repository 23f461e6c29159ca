// Marks for the instruction counter: a guest program calls kv_icount_mark(label)
// between the regions it wants counted; under qemu-arm or qemu-aarch64 with the
// counting plugin each mark reports the guest instructions executed since the
// previous mark.
// Elsewhere the system call number is unknown and the call returns ENOSYS.
#ifndef KELVANE_BENCH_ICOUNT_ICOUNT_MARK_H
#define KELVANE_BENCH_ICOUNT_ICOUNT_MARK_H

// A number no Linux system call uses on either ARM target: they are below
// 1000 on AArch64, and on 32-bit ARM too but for the private ones from 0xf0000.
#define KV_ICOUNT_SYSCALL 0x4b56
// A mark with this label is no mark: it tells the plugin where the library
// its probes are in was loaded.
#define KV_ICOUNT_BASE_LABEL 0xba5eul

#ifndef KV_ICOUNT_NUMBER_ONLY
#include <unistd.h>

static inline void kv_icount_mark(unsigned long label) {
  syscall(KV_ICOUNT_SYSCALL, label);
}

static inline void kv_icount_base(const void* base) {
  syscall(KV_ICOUNT_SYSCALL, KV_ICOUNT_BASE_LABEL, base);
}
#endif

#endif
