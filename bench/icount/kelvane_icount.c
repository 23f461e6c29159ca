// A qemu-user TCG plugin that counts executed guest instructions: every
// translated block adds its instruction count to one counter when it runs
// (an inline add, no callback per block). A guest system call with the number
// KV_ICOUNT_SYSCALL is a mark: the plugin writes "mark LABEL COUNT" with the
// instructions executed since the previous mark (or since the start), so one
// run gives the cost of every region the guest brackets with marks. At exit it
// writes "total COUNT".
//
// Arguments: outfile=PATH writes the lines to PATH instead of qemu's log.
// The guest must be single-threaded (one counter, no atomics).
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define KV_ICOUNT_NUMBER_ONLY
#include "icount_mark.h"
#include "qemu_plugin_api.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t executed;
static uint64_t atPreviousMark;
static FILE* out;

static void emit(const char* line) {
  if (out != NULL) {
    fputs(line, out);
  } else {
    qemu_plugin_outs(line);
  }
}

static void onTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                           qemu_plugin_tb_n_insns(tb));
}

static void onSyscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1, uint64_t a2,
                      uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8) {
  (void)id, (void)vcpu, (void)a2, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
  if (num != KV_ICOUNT_SYSCALL) return;
  char line[64];
  snprintf(line, sizeof line, "mark %" PRIu64 " %" PRIu64 "\n", a1, executed - atPreviousMark);
  emit(line);
  atPreviousMark = executed;
}

static void onExit(qemu_plugin_id_t id, void* userdata) {
  (void)id, (void)userdata;
  char line[64];
  snprintf(line, sizeof line, "total %" PRIu64 "\n", executed);
  emit(line);
  if (out != NULL) fclose(out);
  out = NULL;
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv) {
  if (info->system_emulation) {
    fprintf(stderr, "kelvane_icount: user-mode emulation only\n");
    return -1;
  }
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "outfile=", 8) == 0) {
      out = fopen(argv[i] + 8, "w");
      if (out == NULL) {
        fprintf(stderr, "kelvane_icount: cannot write %s\n", argv[i] + 8);
        return -1;
      }
    } else {
      fprintf(stderr, "kelvane_icount: unknown argument %s\n", argv[i]);
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, onTranslate);
  qemu_plugin_register_vcpu_syscall_cb(id, onSyscall);
  qemu_plugin_register_atexit_cb(id, onExit, NULL);
  return 0;
}
