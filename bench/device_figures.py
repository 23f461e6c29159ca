#!/usr/bin/env python3
"""Turns the counting plugin's marks into Kelvane's device figures.

Input: a directory holding, per processor variant (neon, noneon), the device
benchmark's region legend (VARIANT.regions, its standard output) and the
plugin's counts (VARIANT.counts). Prints every figure beside the recorded one
and its budget, met or missed on each variant, and fails if the two variants
rendered different output (a digest of every output sample); --check fails
when a held figure rose more than ALLOWED_RISE above the recorded one, --record
writes the measured figures as the new record.
"""
import argparse
import statistics
import sys
from decimal import Decimal, getcontext
from fractions import Fraction

VARIANTS = [("neon", "NEON"), ("noneon", "no NEON")]

# How far above its record a held figure may rise before --check fails, so
# that an unrelated change of a few instructions does not force a new record.
ALLOWED_RISE = Fraction(1, 100)
RISE_TEXT = f"{float(ALLOWED_RISE) * 100:g} %"

# name, region, how the region's counts combine, title, budget (the device
# work's target; None: no budget).
FIGURES = [
    ("capture_block_median", "capture_block", "median", "capture block, median of the presses", None),
    ("capture_block_worst", "capture_block", "max", "capture block, worst of the presses", 500_000),
    ("full_chain_per_frame", "full_chain_block", "per_frame", "full chain, per frame", 250),
    ("full_chain_worst_block", "full_chain_block", "max", "worst full-chain block", 100_000),
    ("idle_chain_per_frame", "idle_block", "per_frame", "idle chain, per frame", 50),
]
REFERENCES = [
    ("exact_loop_searches", "exact_loop_searches", "median", "exact loop-point searches, per capture"),
    ("exact_shimmer_splice", "exact_shimmer_splice", "median", "exact splice search, shimmer voice"),
    ("exact_sub_splice", "exact_sub_splice", "median", "exact splice search, sub voice"),
]


def read_run(directory, variant):
    labels, frames, digest = {}, None, None
    with open(f"{directory}/{variant}.regions") as legend:
        for line in legend:
            words = line.split()
            if words and words[0] == "region":
                labels[int(words[1])] = words[2]
            elif words and words[0] == "frames_per_block":
                frames = int(words[1])
            elif words and words[0] == "output_digest":
                digest = words[1]
    counts = {name: [] for name in labels.values()}
    with open(f"{directory}/{variant}.counts") as marks:
        for line in marks:
            words = line.split()
            if words[0] == "mark" and int(words[1]) in labels:
                counts[labels[int(words[1])]].append(int(words[2]))
    if frames is None or digest is None or not counts.get("empty"):
        sys.exit(f"device figures: {variant}: the benchmark's output is incomplete")
    # Every count includes the same two marks; an empty region measures them.
    marks_cost = min(counts.pop("empty"))
    for name, values in counts.items():
        if not values:
            sys.exit(f"device figures: {variant}: no counts for {name}")
        counts[name] = [v - marks_cost for v in values]
    return counts, frames, digest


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
    if budget is None:
        return ""
    return f"<= {budget}" if how == "per_frame" else f"<= {budget / 1e6:g} M"


def verdict(value, budget):
    return "met" if value <= budget else f"missed {float(value / budget):.1f}x"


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
    rows = [(name, region, how, title, budget, True) for name, region, how, title, budget in FIGURES]
    rows += [(name, region, how, title, None, False) for name, region, how, title in REFERENCES]
    for name, region, how, _, _, _ in rows:
        for variant, _ in VARIANTS:
            counts, frames, _ = runs[variant]
            measured[(name, variant)] = combine(counts[region], how, frames)

    presses = len(runs["neon"][0]["capture_block"])
    blocks = len(runs["neon"][0]["full_chain_block"])
    print("Kelvane device figures: guest instructions of the armhf build under qemu-arm (cortex-a15),")
    print(f"44100 Hz, 128-frame blocks; {presses} presses, {blocks} full-chain blocks.")
    header = (f"{'figure':40} {'NEON':>11} {'recorded':>11} {'no NEON':>11} {'recorded':>11}   "
              f"{'budget':10} {'NEON':13} no NEON")
    print(header)
    print("-" * len(header))
    rose, within, lower = [], [], []
    budgets = {variant: [0, 0] for variant, _ in VARIANTS}  # met, held to a budget
    for name, _, how, title, budget, held in rows:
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
                verdicts.append(verdict(value, budget))
                budgets[variant][0] += value <= budget
                budgets[variant][1] += 1
        note = budget_text(budget, how) if held else "(reference)"
        if verdicts:
            note = f"{note:10} {verdicts[0]:13} {verdicts[1]}"
        print(f"{title:40} {cells[0]:>11} {cells[1]:>11} {cells[2]:>11} {cells[3]:>11}   {note}")
    print("budgets met: " + ", ".join(f"{label} {budgets[variant][0]} of {budgets[variant][1]}"
                                      for variant, label in VARIANTS))

    digests = {variant: runs[variant][2] for variant, _ in VARIANTS}
    same_output = len(set(digests.values())) == 1
    print("output digest: " + ", ".join(f"{label} {digests[variant]}" for variant, label in VARIANTS) +
          ("" if same_output else "  DIFFERENT"))
    if not same_output:
        print("FAIL: the runs with and without NEON rendered different output")
        return 1

    if args.record:
        with open(args.recorded, "w") as f:
            f.write(RECORD_HEADER)
            for name, _, _, _, _, held in rows:
                for variant, _ in VARIANTS:
                    line = f"{name:24} {variant:7} {exact(measured[(name, variant)])}"
                    f.write(line + ("" if held else "  # not held") + "\n")
        print(f"recorded in {args.recorded}")
    missing = [f"{name} ({variant})" for name, _, _, _, _, held in rows if held for variant, _ in VARIANTS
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
# qemu-arm (cortex-a15 with NEON, and with neon=off), 44100 Hz, 128-frame
# blocks, as tools/device-bench.sh measures them. CI fails when a figure rises
# more than {RISE_TEXT} above its value here. When a change lowers one, write
# the new values with tools/device-bench.sh --record and commit them with the
# change. The exact searches are for comparison only.
# figure                 cpu     instructions (per-frame figures exact)
"""

if __name__ == "__main__":
    sys.exit(main())
