#!/usr/bin/env python3
"""Checks that the armhf library runs on the baseline hard-float core
(ARMv7, VFPv3-D16, no NEON) outside the code that is built for NEON.

Every instruction of the library is disassembled; one that needs NEON (a q
register, a NEON-only operation or element type, a float32 vector on d
registers) or more than sixteen d registers fails the check, unless its
function is defined only in objects built for NEON (their build attributes
name an Advanced SIMD architecture). A function that objects of both kinds
define (an inline function or template the linker picks one copy of) must be
baseline code: if the NEON copy were picked, baseline code would call it.
Only translation units of their own are built for NEON, and their names say
so ("neon" in the file name); any other object built for NEON fails.

usage: check_baseline_fpu.py LIBRARY OBJECT_DIR [OBJDUMP_PREFIX]
OBJECT_DIR is searched for the objects (*.o) the library was built from.
"""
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


def object_files(directory):
    for root, _, files in os.walk(directory):
        for name in files:
            if name.endswith(".o"):
                yield os.path.join(root, name)


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def defined_functions(prefix, path):
    names = set()
    for line in run([prefix + "nm", "--defined-only", path]).splitlines():
        words = line.split()
        if len(words) == 3 and words[1] in "TtWw":
            names.add(words[2])
    return names


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    library, directory = sys.argv[1], sys.argv[2]
    prefix = sys.argv[3] if len(sys.argv) == 4 else "arm-linux-gnueabihf-"

    failures = []
    neon_functions, baseline_functions, neon_objects = set(), set(), []
    for path in object_files(directory):
        attributes = run([prefix + "readelf", "-A", path])
        names = defined_functions(prefix, path)
        if re.search(r"Tag_Advanced_SIMD_arch: *\S", attributes):
            neon_objects.append(os.path.relpath(path, directory))
            neon_functions |= names
            if "neon" not in os.path.basename(path).lower():
                failures.append(f"{os.path.relpath(path, directory)}: built for NEON but not a NEON translation unit")
        else:
            baseline_functions |= names
    allowed = (neon_functions - baseline_functions) | UNWINDER_D32

    function = "?"
    checked = 0
    disassembly = run([prefix + "objdump", "-d", "--no-show-raw-insn", library])
    for line in disassembly.splitlines():
        match = FUNCTION.match(line)
        if match:
            function = match.group(1)
            continue
        match = INSTRUCTION.match(line)
        if not match or function in allowed:
            continue
        checked += 1
        reason = beyond_baseline(match.group(1), match.group(2))
        if reason:
            failures.append(f"{function}: {line.strip()}  ({reason})")

    if checked == 0:
        sys.exit("FAIL: no instructions found in " + library)
    if failures:
        print(f"FAIL: {len(failures)} instructions beyond VFPv3-D16 outside the NEON code:")
        for failure in failures[:40]:
            print("  " + failure)
        return 1
    print(f"baseline ok: {checked} instructions checked; NEON allowed in {len(allowed - UNWINDER_D32)} functions of "
          f"{len(neon_objects)} NEON objects ({', '.join(sorted(neon_objects)) or 'none'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
