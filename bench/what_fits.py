#!/usr/bin/env python3
"""What fits on real cores: the recorded device figures as milliseconds.

Reads bench/device_figures.txt (guest instructions, worst over every class of
material) and prints, as Markdown for the README, the worst block's time on a
few common cores at 128 and 64 frames and 44.1, 48 and 96 kHz, and the
smallest block size a core needs. A time is instructions / (IPC x clock):
the IPC values are estimates for this kind of code (float loads, NEON quad
operations that take two cycles on the small cores, float64 multiply-adds
that hold the multiplier), not measurements, so the table is a guide.
  python3 bench/what_fits.py [bench/device_figures.txt]
"""
import sys

# name, clock in GHz, instructions per cycle, the kernel sets the core runs
CORES = [
    ("Cortex-A7, 1.2 GHz", 1.2, 0.45, ["neon"]),
    ("Cortex-A9, 1 GHz", 1.0, 0.5, ["neon", "noneon"]),
    ("Cortex-A53, 1.2 GHz", 1.2, 0.6, ["neon", "arm64"]),
    ("Cortex-A72, 1.5 GHz", 1.5, 1.1, ["neon", "arm64"]),
]
BUILDS = {"neon": "armhf, NEON", "noneon": "armhf, no NEON", "arm64": "arm64"}
RATES = [44100, 48000, 96000]
BLOCKS = [128, 64]
# A host needs part of each period for itself and the other plug-ins.
HEADROOM = 0.7
RECORDED_BLOCK = 128


def read(path):
    figures = {}
    for line in open(path):
        line = line.split("#", 1)[0].split()
        if len(line) == 3:
            figures[(line[0], line[1])] = float(line[2])
    return figures


def worst_block(figures, cpu, frames):
    """The worst block's instructions at a block size: the recorded worst
    less (or plus) the frames the block size removes (or adds); the capture's
    searches do not depend on it."""
    worst = max(figures[("capture_block_worst", cpu)], figures[("full_chain_worst_block", cpu)])
    return worst + (frames - RECORDED_BLOCK) * figures[("full_chain_per_frame", cpu)]


def milliseconds(instructions, clock, ipc):
    return instructions / (ipc * clock * 1e9) * 1e3


def needed_block(figures, cpu, clock, ipc, rate):
    frames = 16
    while frames <= 4096:
        if milliseconds(worst_block(figures, cpu, frames), clock, ipc) <= HEADROOM * frames / rate * 1e3:
            return frames
        frames *= 2
    return None


def main():
    figures = read(sys.argv[1] if len(sys.argv) > 1 else "bench/device_figures.txt")
    cpus = {cpu for (_, cpu) in figures}
    header = "| core (IPC assumed) | build | frames | worst block | " + " | ".join(
        f"{r / 1000:g} kHz" for r in RATES) + " |"
    print(header)
    print("|" + "---|" * (4 + len(RATES)))
    for name, clock, ipc, builds in CORES:
        for cpu in builds:
            if cpu not in cpus:
                continue
            for frames in BLOCKS:
                ms = milliseconds(worst_block(figures, cpu, frames), clock, ipc)
                loads = " | ".join(f"{ms / (frames / r * 1e3):.0%} of {frames / r * 1e3:.2f} ms" for r in RATES)
                print(f"| {name} ({ipc:g}) | {BUILDS[cpu]} | {frames} | {ms:.2f} ms | {loads} |")
    print()
    print(f"Smallest block size whose worst block stays within {HEADROOM:.0%} of the period:")
    print()
    print("| core | build | " + " | ".join(f"{r / 1000:g} kHz" for r in RATES) + " |")
    print("|" + "---|" * (2 + len(RATES)))
    for name, clock, ipc, builds in CORES:
        for cpu in builds:
            if cpu not in cpus:
                continue
            sizes = [needed_block(figures, cpu, clock, ipc, r) for r in RATES]
            print(f"| {name} | {BUILDS[cpu]} | " + " | ".join(str(s) if s else "none" for s in sizes) + " |")


if __name__ == "__main__":
    main()
