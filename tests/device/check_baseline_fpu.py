#!/usr/bin/env python3
"""Checks that the armhf library runs on the baseline hard-float core
(ARMv7, VFPv3-D16, no NEON) outside the code that is built for NEON.

Every instruction of the library is disassembled; one that needs NEON (a q
register, a NEON-only operation or element type, a float32 vector on d
registers) or more than sixteen d registers fails the check, unless it came
from an object built for NEON (its build attributes name an Advanced SIMD
architecture; the linker's map says which object each stretch of code came
from). A function that objects of both kinds define (an inline function or
template the linker keeps one copy of) must be baseline code wherever it came
from: if the NEON copy were kept, baseline code would call it. Only
translation units of their own are built for NEON, and their names say so
("neon" in the file name); any other object built for NEON fails.

usage: check_baseline_fpu.py LIBRARY LINKER_MAP [TOOL_PREFIX]
"""
import bisect
import os
import re
import subprocess
import sys

# Operations only NEON has (the VFP ones are arithmetic, compare, convert,
# move, load/store of single registers and register lists).
NEON_ONLY = {
    "vaba", "vabal", "vabd", "vabdl", "vacge", "vacgt", "vacle", "vaclt", "vaddhn", "vaddl", "vaddw", "vand",
    "vbic", "vbif", "vbit", "vbsl", "vceq", "vcge", "vcgt", "vcle", "vcls", "vclt", "vclz", "vcnt", "vdup",
    "veor", "vext", "vhadd", "vhsub", "vld1", "vld2", "vld3", "vld4", "vmax", "vmin", "vmlal", "vmlsl",
    "vmovl", "vmovn", "vmull", "vmvn", "vorn", "vorr", "vpadal", "vpadd", "vpaddl", "vpmax", "vpmin",
    "vqabs", "vqadd", "vqdmlal", "vqdmlsl", "vqdmulh", "vqdmull", "vqmovn", "vqmovun", "vqneg", "vqrdmulh",
    "vqrshl", "vqrshrn", "vqrshrun", "vqshl", "vqshlu", "vqshrn", "vqshrun", "vqsub", "vraddhn", "vrecpe",
    "vrecps", "vrev16", "vrev32", "vrev64", "vrhadd", "vrshl", "vrshr", "vrshrn", "vrsqrte", "vrsqrts",
    "vrsra", "vrsubhn", "vshl", "vshll", "vshr", "vshrn", "vsli", "vsra", "vsri", "vst1", "vst2", "vst3",
    "vst4", "vsubhn", "vsubl", "vsubw", "vswp", "vtbl", "vtbx", "vtrn", "vtst", "vuzp", "vzip",
}
CONDITIONS = ("eq", "ne", "cs", "cc", "hs", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "al")
INTEGER_TYPES = {"i8", "i16", "i32", "i64", "s8", "s16", "s64", "u8", "u16", "u64", "p8", "p16", "8", "16", "64"}

INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
Q_REGISTER = re.compile(r"\bq([0-9]|1[0-5])\b")
HIGH_D_REGISTER = re.compile(r"\bd(1[6-9]|2[0-9]|3[01])\b")
D_REGISTER = re.compile(r"\bd([0-9]|[12][0-9]|3[01])\b")
CORE_REGISTER = re.compile(r"\b(r[0-9]|r1[0-5]|sb|sl|fp|ip|sp|lr|pc)\b")
# The unwinder's save and restore of d16-d31 runs only for frames whose
# unwind data says they used those registers, that is for NEON code.
UNWINDER_D32 = {"__gnu_Unwind_Save_VFP_D_16_to_31", "__gnu_Unwind_Restore_VFP_D_16_to_31"}


def base_of(mnemonic):
    base = mnemonic.split(".")[0]
    if base not in NEON_ONLY and len(base) > 3 and base.endswith(CONDITIONS):
        base = base[:-2]
    return base


def beyond_baseline(mnemonic, operands):
    """Why the instruction needs more than VFPv3-D16, or None."""
    mnemonic = mnemonic.lower()
    if not mnemonic.startswith("v"):
        return None
    operands = operands.split(";")[0].split("@")[0]
    base = base_of(mnemonic)
    types = mnemonic.split(".")[1:]
    if Q_REGISTER.search(operands):
        return "q register"
    if HIGH_D_REGISTER.search(operands):
        return "d16-d31"
    if base in NEON_ONLY:
        return "NEON operation"
    if any(t in INTEGER_TYPES for t in types):
        return "NEON element type"
    if base not in ("vcvt", "vmov") and any(t in ("s32", "u32", "32") for t in types):
        return "NEON element type"
    if "f32" in types and base != "vcvt" and D_REGISTER.search(operands):
        return "float32 vector on d registers"
    if base == "vcvt" and "f64" not in types and D_REGISTER.search(operands):
        return "vector conversion"
    if base == "vmov" and not types and D_REGISTER.search(operands) and not CORE_REGISTER.search(operands):
        return "vector move"
    return None


MAP_SECTION = re.compile(r"^ (\.text\S*)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*))?$")
MAP_PLACEMENT = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")


def code_inputs(map_path):
    """(start, end, input) of every stretch of code the linker placed; input
    is an object file or an archive member, "archive(member)"."""
    placed = []
    pending = False
    in_memory_map = False
    with open(map_path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("Linker script and memory map"):
                in_memory_map = True
                continue
            if not in_memory_map:
                continue
            match = MAP_SECTION.match(line)
            if match:
                if match.group(2) is None:
                    pending = True
                    continue
                start, size, name = int(match.group(2), 16), int(match.group(3), 16), match.group(4)
            elif pending and MAP_PLACEMENT.match(line):
                start, size, name = MAP_PLACEMENT.match(line).groups()
                start, size = int(start, 16), int(size, 16)
            else:
                pending = False
                continue
            pending = False
            if size > 0:
                placed.append((start, start + size, name.strip()))
    placed.sort()
    return placed


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def split_input(name, base):
    """(file, member or None), the file relative to the link directory."""
    match = re.match(r"^(.*)\(([^()]*)\)$", name)
    path, member = (match.group(1), match.group(2)) if match else (name, None)
    return os.path.normpath(os.path.join(base, path)), member


def describe(prefix, path):
    """{member or None: (built for NEON, defined functions)} of an object or archive."""
    neon, functions = {}, {}
    member = None
    for line in run([prefix + "readelf", "-A", path]).splitlines():
        match = re.match(r"^File: .*\(([^()]*)\)$", line)
        if match:
            member = match.group(1)
        elif re.match(r"^\s*Tag_Advanced_SIMD_arch: *\S", line):
            neon[member] = True
    member = None
    for line in run([prefix + "nm", "--defined-only", path]).splitlines():
        match = re.match(r"^(\S+):$", line)
        if match:
            member = match.group(1)
            continue
        words = line.split()
        if len(words) == 3 and words[1] in "TtWw":
            functions.setdefault(member, set()).add(words[2])
    members = set(neon) | set(functions)
    return {m: (neon.get(m, False), functions.get(m, set())) for m in members}


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    library, map_path = sys.argv[1], sys.argv[2]
    prefix = sys.argv[3] if len(sys.argv) == 4 else "arm-linux-gnueabihf-"

    placed = code_inputs(map_path)
    if not placed:
        sys.exit("FAIL: no code placements in " + map_path)
    base = os.path.dirname(os.path.abspath(map_path))
    files = {}
    inputs = {}
    for _, _, name in placed:
        path, member = split_input(name, base)
        if path not in files:
            # Code the linker made itself ("linker stubs") has no file; it is
            # checked as baseline code.
            files[path] = describe(prefix, path) if os.path.isfile(path) else {}
        inputs[name] = files[path].get(member, (False, set()))

    failures = []
    neon_functions, baseline_functions, neon_inputs = set(), set(), set()
    for name, (neon, functions) in inputs.items():
        if neon:
            neon_functions |= functions
            if "neon" in os.path.basename(split_input(name, base)[1] or name).lower():
                neon_inputs.add(name)
            else:
                # Its code is checked as baseline code too.
                failures.append(f"{name}: built for NEON but not a NEON translation unit")
        else:
            baseline_functions |= functions
    shared = neon_functions & baseline_functions
    starts = [start for start, _, _ in placed]

    def origin(address):
        i = bisect.bisect_right(starts, address) - 1
        if i >= 0 and address < placed[i][1]:
            return placed[i][2]
        return None

    function = "?"
    checked = 0
    disassembly = run([prefix + "objdump", "-d", "--no-show-raw-insn", library])
    for line in disassembly.splitlines():
        match = FUNCTION.match(line)
        if match:
            function = match.group(1)
            continue
        match = INSTRUCTION.match(line)
        if not match:
            continue
        checked += 1
        if function in UNWINDER_D32:
            continue
        address = int(line.split(":")[0], 16)
        if origin(address) in neon_inputs and function not in shared:
            continue
        reason = beyond_baseline(match.group(1), match.group(2))
        if reason:
            failures.append(f"{function}: {line.strip()}  ({reason})")

    if checked == 0:
        sys.exit("FAIL: no instructions found in " + library)
    if failures:
        print(f"FAIL: {len(failures)} problems: code beyond VFPv3-D16 outside the NEON translation units")
        for failure in failures[:40]:
            print("  " + failure)
        return 1
    print(f"baseline ok: {checked} instructions checked; NEON allowed in the code of "
          f"{len(neon_inputs)} NEON objects ({', '.join(sorted(neon_inputs)) or 'none'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
