#!/usr/bin/env python3
"""Runs the benchmarks behind the speed targets (repeated, medians taken, CPU time: the machine may be shared)
and prints one table: each target, its figure, and whether it is met.

Usage: bench_targets.py BENCH_DIR [REPETITIONS]"""
import json
import os
import re
import subprocess
import sys

BLOCK_US = 512 / 48000 * 1e6  # one 512-frame block at 48 kHz


def run(binary, pattern, reps):
    if not os.access(binary, os.X_OK):
        sys.exit(f"bench_targets.py: no benchmark {binary} (scripts/bench builds them)")
    out = subprocess.run([binary, f"--benchmark_filter={pattern}", f"--benchmark_repetitions={reps}",
                          "--benchmark_report_aggregates_only=true", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    report = json.loads(out)
    medians = {"context": report["context"]}
    for b in report["benchmarks"]:
        # One repetition gives no aggregates: its single run is the median.
        if b.get("aggregate_name") == "median" or (reps == 1 and b.get("run_type") == "iteration"):
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
            # CPU time: steadier than wall time on a shared machine. A benchmark that times its blocks one by
            # one reports their own mean (without the clock reads around them) as a counter.
            b.setdefault("block_us", b["cpu_time"] * scale)
            # A fixed iteration count shows in the name ("/iterations:2000"); the targets name the case alone.
            medians[re.sub(r"/iterations:\d+$", "", b["run_name"])] = b
    return medians


def main():
    if not 2 <= len(sys.argv) <= 3 or (len(sys.argv) == 3 and not (sys.argv[2].isdigit() and int(sys.argv[2]) > 0)):
        print(__doc__.splitlines()[-1], file=sys.stderr)
        return 2
    bench = sys.argv[1]
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    r = run(f"{bench}/vesk58_render_bench",
            r"DefaultPatch/16|DefaultPatchFirstSecond/16|FullPath/scenario:[0-9]/voices:16|Silence", reps)
    h = run(f"{bench}/vesk58_helvix_bench", r"RacksWithSends", reps)
    p = run(f"{bench}/plugin_process_bench", r"Process16Voices(All|Still)|ProcessSilence", reps)

    def x(name):
        return r[name]["x_realtime"]

    full = lambda s: f"BM_Vesk58FullPath/scenario:{s}/voices:16"
    storm = p["BM_Process16VoicesAllParamsAnd64Events"]["block_us"]
    still = p["BM_Process16VoicesStillParamsAnd64Events"]["block_us"]
    timed = {n: b["p999_block_us"] for n, b in r.items() if "p999_block_us" in b}
    kernels = r["context"].get("kernels", "not reported")
    worst = max(timed, key=timed.get)
    rows = [
        ("Light path, default patch, 16 voices, settled", x("BM_Vesk58DefaultPatch/16"), ">=", 90, "x"),
        ("Light path, 16 voices, first second of a chord", x("BM_Vesk58DefaultPatchFirstSecond/16"), ">=", 70, "x"),
        ("Full path, four racks awake (sends on), 16 voices", x(full(3)), ">=", 20, "x"),
        ("Racks' fixed cost (four racks, eight units awake)", h["BM_RacksWithSends"]["block_us"] / 1000, "<=", 0.4,
         "ms/block"),
        ("Helvix part, three slots at 4x, 16 voices", x(full(5)), ">=", 2, "x"),
        ("Helvix part, three slots at 1x, 16 voices", x(full(6)), ">=", 10, "x"),
        ("64 routes, 16 voices", x(full(4)), ">=", 15, "x"),
        ("Patterns on, 16 voices", x(full(2)), ">=", 30, "x"),
        ("124 parameters moving + 64 events, control path", 100 * (storm - still) / BLOCK_US, "<=", 10, "% of block"),
        ("Silence, light path", r["BM_Vesk58Silence/full:0"]["block_us"], "<=", 3, "us/block"),
        ("Silence, full path (racks asleep)", r["BM_Vesk58Silence/full:1"]["block_us"], "<=", 3, "us/block"),
        ("Silence through the plug-in's process call", p["BM_ProcessSilence"]["block_us"], "<=", 3, "us/block"),
        (f"Worst p99.9 block time ({worst.removeprefix('BM_Vesk58')})", 100 * timed[worst] / BLOCK_US, "<=", 25,
         "% of block"),
    ]
    print(f"\nSpeed targets (48 kHz, 512 frames, one thread; medians of {reps} runs)")
    print(f"(kernels in use: {kernels})")
    print(f"{'target':<58} {'figure':>10}  {'goal':<16} met")
    for name, value, op, goal, unit in rows:
        met = value >= goal if op == ">=" else value <= goal
        print(f"{name:<58} {value:>10.2f}  {op + ' ' + str(goal) + ' ' + unit:<16} {'yes' if met else 'NO'}")
    wall = r[worst].get("p999_wall_us")
    if wall is not None:
        print(f"(p99.9 in the render thread's CPU time; on the wall clock, which also counts whatever else the "
              f"machine ran meanwhile: {100 * wall / BLOCK_US:.2f} % of block)")
    print("No subnormal sample at the output, whatever float mode the host leaves set: checked by the test "
          "HostTest.NoSubnormalReachesTheHostWhateverFloatModeItLeftSet")


if __name__ == "__main__":
    sys.exit(main())
