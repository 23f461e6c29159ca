#!/usr/bin/env python3
"""Writes the counting plugin's probes for the device figures' breakdowns.

Reads an ARM library's disassembly (objdump -d -C of the armhf or the arm64
build; both call with bl, armhf also with blx) and finds every call of
the functions that make up the phases of a capture block and of a full-chain
block; each call site becomes a span of its phase's slot, from the call to
the instruction after it. Prints the probes ("OFFSET start|end SLOT"); the
slots' numbers are SLOTS below, which bench/device_figures.py shares. A
library that lacks a function (an older build) gets no span for its phase.
"""
import re
import subprocess
import sys

# slot, phase, the called functions (demangled names, from the start)
SLOTS = [
    (1, "freeze_update", [r"kelvane::FreezeEngine::updateFreeze\("]),
    (2, "window_sums", [r"kelvane::\(anonymous namespace\)::measureLevels\("]),
    (3, "levelling", [r"kelvane::\(anonymous namespace\)::levelInto\("]),
    (4, "shared_transforms", [r"kelvane::LoopSearch::(phasesWritten|transform|setLoop)\("]),
    (5, "loop_search", [r"kelvane::LoopSearch::(decide|bestLag)\("]),
    (6, "pitch_voice", [r"kelvane::PitchVoice::processBlock\("]),
    (7, "splice_search", [r"kelvane::PitchSearch::bestOffset\("]),
    (8, "splice_ahead", [r"kelvane::SpliceAhead::(aim|advanceAimed)\("]),
]

INSN = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
CALL = re.compile(r"^[0-9a-f]+ <(.*)>$")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: device_probes.py OBJDUMP LIBRARY")
    listing = subprocess.run([sys.argv[1], "-d", "--no-show-raw-insn", "-C", sys.argv[2]], check=True,
                             capture_output=True, text=True).stdout
    patterns = [(slot, [re.compile(p) for p in names]) for slot, _, names in SLOTS]
    probes, pending = [], []
    for line in listing.splitlines():
        insn = INSN.match(line)
        if not insn:
            pending = []  # a new function or section: no call continues into it
            continue
        address, mnemonic, operands = insn.groups()
        for slot in pending:
            probes.append((int(address, 16), "end", slot))
        pending = []
        if mnemonic not in ("bl", "blx"):
            continue
        target = CALL.match(operands.strip())
        if not target:
            continue
        for slot, names in patterns:
            if any(p.match(target.group(1)) for p in names):
                probes.append((int(address, 16), "start", slot))
                pending.append(slot)
    for offset, kind, slot in sorted(probes):
        print(f"{offset:x} {kind} {slot}")


if __name__ == "__main__":
    main()
