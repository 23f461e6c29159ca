// The few declarations of qemu-user's TCG plugin interface (plugin API
// version 1, as qemu 7.2 provides it) that the instruction counter uses.
// qemu resolves these symbols in its own executable when it loads the plugin.
#ifndef KELVANE_BENCH_ICOUNT_QEMU_PLUGIN_API_H
#define KELVANE_BENCH_ICOUNT_QEMU_PLUGIN_API_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define QEMU_PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;

// qemu fills this in and passes a pointer to it, so field order and types must match its own
// struct. The system member has meaning only when system_emulation is true.
typedef struct qemu_info_t {
  const char* target_name;
  struct {
    int min;
    int cur;
  } version;
  bool system_emulation;
  union {
    struct {
      int smp_vcpus;
      int max_vcpus;
    } system;
  };
} qemu_info_t;

struct qemu_plugin_tb;
struct qemu_plugin_insn;

// The enumerators cross into qemu as plain numbers, so this one must stay 0.
enum qemu_plugin_op {
  QEMU_PLUGIN_INLINE_ADD_U64,
};

enum qemu_plugin_cb_flags {
  QEMU_PLUGIN_CB_NO_REGS,
};

typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_vcpu_syscall_cb_t)(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num,
                                              uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                              uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
// Adds imm to the 64-bit value at ptr on entry to the block, not atomically. The count therefore
// runs ahead of a probe inside the block: with 5 instructions and a probe at index 2, it already
// includes 3 that have not run.
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn* insn);
// cb runs just before the instruction does. userdata is kept as a bare pointer, so it must live as
// long as the translation can run.
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn* insn, qemu_plugin_vcpu_udata_cb_t cb,
                                            enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_syscall_cb_t cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
// Writes to qemu's log, which shows plugin output only when that is enabled (-d plugin).
void qemu_plugin_outs(const char* string);

#endif
