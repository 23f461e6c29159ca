// A qemu-user TCG plugin that counts executed guest instructions: every
// translated block adds its instruction count to one counter when it runs
// (an inline add, no callback per block). A guest system call with the number
// KV_ICOUNT_SYSCALL is a mark: the plugin writes "mark LABEL COUNT" with the
// instructions executed since the previous mark (or since the start), so one
// run gives the cost of every region the guest brackets with marks. At exit it
// writes "total COUNT".
//
// Probes break a region down. A probe file holds lines "OFFSET start SLOT"
// and "OFFSET end SLOT", OFFSET in hex from the load address of the library
// the guest names with kv_icount_base (before any probed code runs): a start
// probe opens a span of its slot when the instruction at OFFSET is about to
// run, unless one is open, an end probe closes it. At each mark the plugin
// writes, before the mark's own line, "span SLOT BEGIN LENGTH" for every
// span closed since the previous mark: where in the region it began and how
// many instructions it held, exactly (the start probe's instruction
// included, the end probe's not).
//
// Arguments: outfile=PATH writes the lines to PATH instead of qemu's log;
// probes=PATH reads probes. The guest must be single-threaded (one counter,
// no atomics).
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

enum { kMaxProbes = 256, kMaxSlots = 64 };

struct Probe {
  uint64_t offset;
  int opens;  // 1 start, 0 end
  int slot;
};
static struct Probe probes[kMaxProbes];
static int probeCount;
static uint64_t base;
static int baseKnown;

// Where an open span began, as an instruction count; UINT64_MAX when closed.
static uint64_t openedAt[kMaxSlots];

struct Span {
  int slot;
  uint64_t begin;
  uint64_t length;
};
static struct Span* spans;
static size_t spanCount;
static size_t spanRoom;

// One probed instruction of a translated block: the probes at its address,
// and how many instructions of the block, it included, the block's inline
// add counted ahead.
struct Site {
  uint64_t ahead;
  int first;
  int count;
};

static void emit(const char* line) {
  if (out != NULL) {
    fputs(line, out);
  } else {
    qemu_plugin_outs(line);
  }
}

static void atSite(unsigned int vcpu, void* userdata) {
  (void)vcpu;
  const struct Site* site = userdata;
  const uint64_t now = executed - site->ahead;
  for (int p = site->first; p < site->first + site->count; ++p) {
    const int slot = probes[p].slot;
    if (probes[p].opens) {
      if (openedAt[slot] == UINT64_MAX) openedAt[slot] = now;
    } else if (openedAt[slot] != UINT64_MAX) {
      if (spanCount == spanRoom) {
        spanRoom = spanRoom == 0 ? 1024 : 2 * spanRoom;
        spans = realloc(spans, spanRoom * sizeof *spans);
        if (spans == NULL) abort();
      }
      spans[spanCount].slot = slot;
      spans[spanCount].begin = openedAt[slot];
      spans[spanCount].length = now - openedAt[slot];
      ++spanCount;
      openedAt[slot] = UINT64_MAX;
    }
  }
}

static void onTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  const size_t n = qemu_plugin_tb_n_insns(tb);
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
  if (!baseKnown || probeCount == 0) return;
  for (size_t i = 0; i < n; ++i) {
    struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    const uint64_t offset = qemu_plugin_insn_vaddr(insn) - base;
    // Probes are sorted by offset.
    int first = 0;
    while (first < probeCount && probes[first].offset < offset) ++first;
    int count = 0;
    while (first + count < probeCount && probes[first + count].offset == offset) ++count;
    if (count == 0) continue;
    // Kept for as long as the translation may run.
    struct Site* site = malloc(sizeof *site);
    if (site == NULL) abort();
    site->ahead = n - i;
    site->first = first;
    site->count = count;
    qemu_plugin_register_vcpu_insn_exec_cb(insn, atSite, QEMU_PLUGIN_CB_NO_REGS, site);
  }
}

static void onSyscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1, uint64_t a2,
                      uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8) {
  (void)id, (void)vcpu, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
  if (num != KV_ICOUNT_SYSCALL) return;
  if (a1 == KV_ICOUNT_BASE_LABEL) {
    base = a2;
    baseKnown = 1;
    return;
  }
  char line[96];
  for (size_t s = 0; s < spanCount; ++s) {
    snprintf(line, sizeof line, "span %d %" PRIu64 " %" PRIu64 "\n", spans[s].slot,
             spans[s].begin - atPreviousMark, spans[s].length);
    emit(line);
  }
  spanCount = 0;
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

static int byOffset(const void* a, const void* b) {
  const struct Probe* x = a;
  const struct Probe* y = b;
  return x->offset < y->offset ? -1 : x->offset > y->offset;
}

static int readProbes(const char* path) {
  FILE* f = fopen(path, "r");
  if (f == NULL) {
    fprintf(stderr, "kelvane_icount: cannot read %s\n", path);
    return -1;
  }
  char kind[16];
  uint64_t offset;
  int slot;
  int fields;
  while ((fields = fscanf(f, "%" SCNx64 " %15s %d", &offset, kind, &slot)) == 3) {
    const int opens = strcmp(kind, "start") == 0;
    if (probeCount == kMaxProbes || slot < 0 || slot >= kMaxSlots || (!opens && strcmp(kind, "end") != 0)) {
      fprintf(stderr, "kelvane_icount: %s: bad probe at %" PRIx64 "\n", path, offset);
      fclose(f);
      return -1;
    }
    probes[probeCount].offset = offset;
    probes[probeCount].opens = opens;
    probes[probeCount].slot = slot;
    ++probeCount;
  }
  fclose(f);
  if (fields != EOF) {
    fprintf(stderr, "kelvane_icount: %s: unreadable line\n", path);
    return -1;
  }
  qsort(probes, (size_t)probeCount, sizeof probes[0], byOffset);
  return 0;
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv) {
  if (info->system_emulation) {
    fprintf(stderr, "kelvane_icount: user-mode emulation only\n");
    return -1;
  }
  for (int s = 0; s < kMaxSlots; ++s) openedAt[s] = UINT64_MAX;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "outfile=", 8) == 0) {
      out = fopen(argv[i] + 8, "w");
      if (out == NULL) {
        fprintf(stderr, "kelvane_icount: cannot write %s\n", argv[i] + 8);
        return -1;
      }
    } else if (strncmp(argv[i], "probes=", 7) == 0) {
      if (readProbes(argv[i] + 7) != 0) return -1;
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
