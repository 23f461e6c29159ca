#!/usr/bin/env python3
"""Turns the counting plugin's marks into Kelvane's device figures.

Input: a directory holding, per variant (the armhf build with NEON and
without, the arm64 build), the device benchmark's region legend
(VARIANT.regions, its standard output) and the plugin's counts and spans
(VARIANT.counts). Prints every figure beside the recorded one and its budget,
met or missed on each variant (or held by the record alone where the variant
has no budget), the worst block per class of material, and the worst capture
block and the worst full-chain block phase by phase (from the probes' spans,
bench/device_probes.py); it fails if the variants rendered different output
(a digest of every output sample); --check fails when a held figure rose
more than ALLOWED_RISE above the recorded one, --record writes the measured
figures as the new record.
"""
import argparse
import statistics
import sys
from decimal import Decimal, getcontext
from fractions import Fraction

VARIANTS = [("neon", "NEON"), ("noneon", "no NEON"), ("arm64", "arm64")]

# How far above its record a held figure may rise before --check fails, so
# that an unrelated change of a few instructions does not force a new record.
ALLOWED_RISE = Fraction(1, 100)
RISE_TEXT = f"{float(ALLOWED_RISE) * 100:g} %"

# name, region, material (None: every class), how the region's counts
# combine, title, budget per variant (the device work's targets; a variant
# without one is held by the record alone).
FIGURES = [
    ("capture_block_worst", "capture_block", None, "max", "capture block, worst of the presses",
     {"neon": 500_000, "noneon": 1_100_000, "arm64": 350_000}),
    ("full_chain_per_frame", "full_chain_block", "tonal", "per_frame", "full chain, per frame (tonal)",
     {"neon": 250}),
    ("full_chain_worst_block", "full_chain_block", None, "max", "worst full-chain block",
     {"neon": 70_000, "noneon": 150_000, "arm64": 60_000}),
    ("idle_chain_per_frame", "idle_block", None, "per_frame", "idle chain, per frame", {"neon": 50}),
]
REFERENCES = [
    ("exact_loop_searches", "exact_loop_searches", None, "median", "exact loop-point searches, per capture"),
    ("exact_shimmer_splice", "exact_shimmer_splice", None, "median", "exact splice search, shimmer voice"),
    ("exact_sub_splice", "exact_sub_splice", None, "median", "exact splice search, sub voice"),
]
# The probes' slots (bench/device_probes.py).
SLOT = {"freeze_update": 1, "window_sums": 2, "levelling": 3, "shared_transforms": 4, "loop_search": 5,
        "pitch_voice": 6, "splice_search": 7, "splice_ahead": 8}


class Region:
    """One counted region: its instructions and the probes' spans in it."""

    def __init__(self, count, spans):
        self.count = count
        self.spans = spans  # (slot, begin, length), in the order they closed

    def total(self, slot):
        return sum(length for s, _, length in self.spans if s == slot)

    def lengths(self, slot):
        return [length for s, _, length in self.spans if s == slot]


def read_run(directory, variant):
    labels, frames, digest = {}, None, None
    with open(f"{directory}/{variant}.regions") as legend:
        for line in legend:
            words = line.split()
            if words and words[0] == "region":
                labels[int(words[1])] = (words[2], words[3] if len(words) > 3 else None)
            elif words and words[0] == "frames_per_block":
                frames = int(words[1])
            elif words and words[0] == "output_digest":
                digest = words[1]
    regions = {key: [] for key in labels.values()}
    with open(f"{directory}/{variant}.counts") as marks:
        spans = []
        for line in marks:
            words = line.split()
            if words[0] == "span":
                spans.append((int(words[1]), int(words[2]), int(words[3])))
            elif words[0] == "mark":
                if int(words[1]) in labels:
                    regions[labels[int(words[1])]].append(Region(int(words[2]), spans))
                spans = []
    empty = regions.pop(("empty", None), [])
    if frames is None or digest is None or not empty:
        sys.exit(f"device figures: {variant}: the benchmark's output is incomplete")
    # Every count includes the same two marks; an empty region measures them.
    marks_cost = min(r.count for r in empty)
    for key, values in regions.items():
        if not values:
            sys.exit(f"device figures: {variant}: no counts for {key[0]} {key[1] or ''}")
        for r in values:
            r.count -= marks_cost
    return regions, frames, digest


def regions_of(regions, name, material):
    return [r for (n, m), rs in regions.items() if n == name and (material is None or m == material) for r in rs]


def materials_of(regions, name):
    return [m for (n, m) in regions if n == name]


def combine(values, how, frames):
    if how == "median":
        return Fraction(statistics.median_low(values))
    if how == "max":
        return Fraction(max(values))
    return Fraction(sum(values), len(values) * frames)


def exact(value):
    # Per-frame figures divide by a power of two times a power of five: the
    # decimal expansion ends, so the record holds the figure exactly.
    getcontext().prec = 40
    text = str(Decimal(value.numerator) / Decimal(value.denominator))
    return text


def shown(value, how):
    if how == "per_frame":
        return f"{float(value):.1f}"
    return f"{float(value) / 1e6:.3f} M"


def budget_text(budget, how):
    """The variants' budgets in their order, "-" where one has none."""
    cells = []
    for variant, _ in VARIANTS:
        if variant not in budget:
            cells.append("-")
        elif how == "per_frame":
            cells.append(f"{budget[variant]}")
        else:
            cells.append(f"{budget[variant] / 1e6:g}")
    return "<= " + " / ".join(cells) + ("" if how == "per_frame" else " M")


def verdict(value, budget):
    if budget is None:
        return "record only"
    return "met" if value <= budget else f"missed {float(value / budget):.2f}x"


def capture_phases(region):
    """The capture block's phases, where the library's calls show them."""
    update = region.total(SLOT["freeze_update"])
    searches = region.lengths(SLOT["loop_search"])
    parts = [("window sums", region.total(SLOT["window_sums"])),
             ("copy and levelling", region.total(SLOT["levelling"])),
             ("transforms both searches share", region.total(SLOT["shared_transforms"])),
             ("search A", searches[0] if len(searches) == 2 else 0),
             ("search B", searches[1] if len(searches) == 2 else 0)]
    rest = update - sum(v for _, v in parts)
    splices = region.total(SLOT["splice_search"])
    ahead = region.total(SLOT["splice_ahead"])
    return [("frames and the rest of the block", region.count - update - splices - ahead),
            ("splice searches in the frames", splices), ("splice work ahead in the frames", ahead)] + parts + [
        ("rest of the capture (peak limit, calls)", rest)]


def full_chain_phases(region):
    """The full-chain block's phases: the shimmer voice runs before the sub
    voice in every chunk, so the voices' spans alternate, and each splice
    search lies inside its voice's span."""
    voices = [(begin, length) for s, begin, length in region.spans if s == SLOT["pitch_voice"]]
    splices = {"shimmer": 0, "sub": 0}
    for s, begin, length in region.spans:
        if s != SLOT["splice_search"]:
            continue
        for v, (vb, vl) in enumerate(voices):
            if vb <= begin < vb + vl:
                splices["shimmer" if v % 2 == 0 else "sub"] += length
                break
    # The float pass that voices take in the blocks before their splices.
    ahead = region.total(SLOT["splice_ahead"])
    return [("frames", region.count - splices["shimmer"] - splices["sub"] - ahead),
            ("shimmer splice search", splices["shimmer"]), ("sub splice search", splices["sub"]),
            ("splice work ahead", ahead)]


def print_breakdown(title, worst, phases):
    print(f"{title}:")
    cells = {variant: phases(worst[variant][1]) for variant, _ in VARIANTS}
    for variant, label in VARIANTS:
        material, region = worst[variant]
        print(f"  {label}: {region.count} instructions, on {material}")
    print(f"    {'phase':42} " + " ".join(f"{label:>11}" for _, label in VARIANTS))
    for i, (name, _) in enumerate(cells["neon"]):
        print(f"    {name:42} " + " ".join(f"{cells[v][i][1]:>11}" for v, _ in VARIANTS))


def read_recorded(path):
    recorded = {}
    try:
        with open(path) as f:
            for line in f:
                words = line.split("#", 1)[0].split()
                if len(words) == 3:
                    recorded[(words[0], words[1])] = Fraction(Decimal(words[2]))
    except FileNotFoundError:
        pass
    return recorded


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", help="directory with VARIANT.regions and VARIANT.counts")
    parser.add_argument("recorded", help="the recorded figures")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true", help="fail when a held figure rose above the record")
    mode.add_argument("--record", action="store_true", help="write the measured figures as the record")
    args = parser.parse_args()

    runs = {variant: read_run(args.runs, variant) for variant, _ in VARIANTS}
    recorded = read_recorded(args.recorded)
    measured = {}
    rows = [(name, region, material, how, title, budget, True)
            for name, region, material, how, title, budget in FIGURES]
    rows += [(name, region, material, how, title, None, False)
             for name, region, material, how, title in REFERENCES]
    for name, region, material, how, _, _, _ in rows:
        for variant, _ in VARIANTS:
            regions, frames, _ = runs[variant]
            measured[(name, variant)] = combine([r.count for r in regions_of(regions, region, material)], how,
                                                frames)

    neon = runs["neon"][0]
    presses = len(regions_of(neon, "capture_block", None))
    blocks = len(regions_of(neon, "full_chain_block", None))
    classes = materials_of(neon, "capture_block")
    print("Kelvane device figures: guest instructions of the armhf build under qemu-arm (cortex-a15, NEON")
    print("and neon=off) and of the arm64 build under qemu-aarch64 (cortex-a72), 44100 Hz, 128-frame blocks;")
    print(f"{presses} presses and {blocks} full-chain blocks on "
          f"{len(classes)} classes of material, each figure the worst over all of them.")
    header = (f"{'figure':36} " + " ".join(f"{label:>9} {'recorded':>9}" for _, label in VARIANTS) +
              f"   {'budget':24} " + " ".join(f"{label:12}" for _, label in VARIANTS))
    print(header)
    print("-" * len(header))
    rose, within, lower = [], [], []
    budgets = {variant: [0, 0] for variant, _ in VARIANTS}  # met, held to a budget
    for name, _, _, how, title, budget, held in rows:
        cells, verdicts = [], []
        for variant, _ in VARIANTS:
            value = measured[(name, variant)]
            before = recorded.get((name, variant))
            cells.append(shown(value, how))
            cells.append(shown(before, how) if before is not None else "-")
            if held and before is not None:
                change = f"{name} ({variant}): {exact(value)}, recorded {exact(before)}"
                if value > before * (1 + ALLOWED_RISE):
                    rose.append(change)
                elif value > before:
                    within.append(change)
                elif value < before:
                    lower.append(change)
            if budget is not None:
                verdicts.append(verdict(value, budget.get(variant)))
                if variant in budget:
                    budgets[variant][0] += value <= budget[variant]
                    budgets[variant][1] += 1
        note = budget_text(budget, how) if held else "(reference)"
        if verdicts:
            note = f"{note:24} " + " ".join(f"{v:12}" for v in verdicts)
        row = " ".join(f"{cells[2 * i]:>9} {cells[2 * i + 1]:>9}" for i in range(len(VARIANTS)))
        print(f"{title:36} {row}   {note}".rstrip())
    print("budgets met: " + ", ".join(f"{label} {budgets[variant][0]} of {budgets[variant][1]}"
                                      for variant, label in VARIANTS))

    print()
    labels = " ".join(f"{label:>9}" for _, label in VARIANTS)
    width = len(labels)
    print(f"{'worst block per material':24} {'capture block':>{width}}   {'full-chain block':>{width}}   "
          f"{'full chain, per frame':>{width}}")
    print(f"{'':24} {labels}   {labels}   {labels}")
    for material in classes:
        cells = {}
        for name in ("capture_block", "full_chain_block"):
            cells[name] = " ".join(f"{max(r.count for r in regions_of(runs[variant][0], name, material)):>9}"
                                   for variant, _ in VARIANTS)
        per_frame = []
        for variant, _ in VARIANTS:
            regions, frames, _ = runs[variant]
            counts = [r.count for r in regions_of(regions, "full_chain_block", material)]
            per_frame.append(f"{float(combine(counts, 'per_frame', frames)):>9.1f}")
        per_frame = " ".join(per_frame)
        print(f"  {material:22} {cells['capture_block']}   {cells['full_chain_block']}   {per_frame}")
    print()
    for name, title, phases in (("capture_block", "the worst capture block, phase by phase", capture_phases),
                                ("full_chain_block", "the worst full-chain block, phase by phase",
                                 full_chain_phases)):
        worst = {}
        for variant, _ in VARIANTS:
            regions = runs[variant][0]
            worst[variant] = max(((m, r) for (n, m), rs in regions.items() if n == name for r in rs),
                                 key=lambda mr: mr[1].count)
        print_breakdown(title, worst, phases)

    digests = {variant: runs[variant][2] for variant, _ in VARIANTS}
    same_output = len(set(digests.values())) == 1
    print("output digest: " + ", ".join(f"{label} {digests[variant]}" for variant, label in VARIANTS) +
          ("" if same_output else "  DIFFERENT"))
    if not same_output:
        print("FAIL: the runs rendered different output")
        return 1

    if args.record:
        with open(args.recorded, "w") as f:
            f.write(RECORD_HEADER)
            for name, _, _, _, _, _, held in rows:
                for variant, _ in VARIANTS:
                    line = f"{name:24} {variant:7} {exact(measured[(name, variant)])}"
                    f.write(line + ("" if held else "  # not held") + "\n")
        print(f"recorded in {args.recorded}")
    missing = [f"{name} ({variant})" for name, _, _, _, _, _, held in rows if held for variant, _ in VARIANTS
               if (name, variant) not in recorded]
    if within and not args.record:
        print(f"above the record, within {RISE_TEXT}:")
        for line in within:
            print("  " + line)
    if lower and not args.record:
        print("below the record (tools/device-bench.sh --record records them, with the change that lowers them):")
        for line in lower:
            print("  " + line)
    if args.check:
        if missing:
            print("FAIL: no recorded figure for " + ", ".join(missing))
            return 1
        if rose:
            print(f"FAIL: device figures rose more than {RISE_TEXT} above the record:")
            for line in rose:
                print("  " + line)
            return 1
        print(f"device figures: none more than {RISE_TEXT} above the record")
    return 0


RECORD_HEADER = f"""\
# Kelvane's device figures: guest instructions of the armhf kelvane.so under
# qemu-arm (cortex-a15 with NEON, and with neon=off) and of the arm64 one
# under qemu-aarch64 (cortex-a72), 44100 Hz, 128-frame blocks, as
# tools/device-bench.sh measures them, each the worst over every class of
# material the benchmark presses on. CI fails when a figure rises
# more than {RISE_TEXT} above its value here. When a change lowers one, write
# the new values with tools/device-bench.sh --record and commit them with the
# change. The exact searches are for comparison only.
# figure                 cpu     instructions (per-frame figures exact)
"""

if __name__ == "__main__":
    sys.exit(main())
