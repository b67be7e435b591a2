#!/usr/bin/env python3
"""Runs two commands in alternating pairs and reports medians.

Every benchmark in bench/ compares one of our programs with a net-snmp tool
through this script, so that all of them measure the same way: the two sides
run one after the other in pairs (the order swaps from pair to pair so that a
slow drift of the machine hits both alike), each pair gives one ratio, and the
report shows the medians of CPU time (user+sys of the whole process tree) and
of wall time with their minimum and maximum, plus the load of the machine.
A best run of each side picked apart is never reported.

  pairs.py [--pairs N] [--name-a A] [--name-b B] [--same-lines] [--memory] [--json FILE]
           --a 'COMMAND' --b 'COMMAND' [--a-base 'COMMAND' --b-base 'COMMAND']

COMMAND is run by bash; its standard output is kept for --same-lines, which
fails the run when the two sides print a different number of lines (so a
faster side that did less work is caught). --memory also reports each side's
peak resident memory (of its largest process) and the median of the per-pair
ratios.

With --a-base and --b-base (each side's program doing the least work of its
kind: a walk of one object, no messages), every pair also runs those two, and
the report adds each side's cost beyond its own base run (the run minus the
base run of the same pair) and the ratio of those: what the work itself
costs, with start-up and exit left out on both sides alike.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(cmd, out_path):
    with open(out_path, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen(["bash", "-c", cmd], stdout=out)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"command failed with exit code {proc.returncode}: {cmd}")
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024.0


def lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def spread(values):
    return statistics.median(values), min(values), max(values)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pairs", type=int, default=9)
    ap.add_argument("--name-a", default="ours")
    ap.add_argument("--name-b", default="theirs")
    ap.add_argument("--a", required=True)
    ap.add_argument("--b", required=True)
    ap.add_argument("--a-base")
    ap.add_argument("--b-base")
    ap.add_argument("--same-lines", action="store_true")
    ap.add_argument("--memory", action="store_true")
    ap.add_argument("--json")
    args = ap.parse_args()
    if (args.a_base is None) != (args.b_base is None):
        ap.error("--a-base and --b-base go together")
    based = args.a_base is not None
    if args.pairs < 9:
        print(f"note: {args.pairs} pairs is below the 9 a reported figure needs", file=sys.stderr)

    load_before = os.getloadavg()
    sides = ("a", "b", "a_base", "b_base") if based else ("a", "b")
    cpu = {side: [] for side in sides}
    wall = {side: [] for side in sides}
    memory = {side: [] for side in sides}
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(args.pairs):
            order = sides if i % 2 == 0 else tuple(reversed(sides))
            for side in order:
                c, w, m = run(getattr(args, side), os.path.join(tmp, side))
                cpu[side].append(c)
                wall[side].append(w)
                memory[side].append(m)
            if args.same_lines:
                na, nb = lines(os.path.join(tmp, "a")), lines(os.path.join(tmp, "b"))
                if na != nb:
                    sys.exit(f"pair {i + 1}: {args.name_a} printed {na} lines, {args.name_b} {nb}")
            print(f"pair {i + 1}: {args.name_a} cpu {cpu['a'][-1]:.3f}s wall {wall['a'][-1]:.3f}s, "
                  f"{args.name_b} cpu {cpu['b'][-1]:.3f}s wall {wall['b'][-1]:.3f}s", flush=True)
    load_after = os.getloadavg()

    def ratios(d, a="a", b="b"):
        return [x / y if y > 0 else float("inf") for x, y in zip(d[a], d[b])]

    report = {
        "pairs": args.pairs,
        "load_before": load_before,
        "load_after": load_after,
        "cpus": os.cpu_count(),
    }
    print(f"{args.pairs} alternating pairs on {os.cpu_count()} CPUs; load average "
          f"{load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f} before, "
          f"{load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f} after")
    for side, name in (("a", args.name_a), ("b", args.name_b)):
        cm, cl, ch = spread(cpu[side])
        wm, wl, wh = spread(wall[side])
        report[name] = {"cpu_median": cm, "cpu_min": cl, "cpu_max": ch,
                        "wall_median": wm, "wall_min": wl, "wall_max": wh}
        print(f"  {name:>12}: cpu median {cm:.3f}s [{cl:.3f}..{ch:.3f}]  "
              f"wall median {wm:.3f}s [{wl:.3f}..{wh:.3f}]")
    rc, rcl, rch = spread(ratios(cpu))
    rw, rwl, rwh = spread(ratios(wall))
    report["ratio"] = {"cpu_median": rc, "cpu_min": rcl, "cpu_max": rch,
                       "wall_median": rw, "wall_min": rwl, "wall_max": rwh}
    print(f"  ratio {args.name_a}/{args.name_b} (median of pairs): cpu {rc:.2f} [{rcl:.2f}..{rch:.2f}]  "
          f"wall {rw:.2f} [{rwl:.2f}..{rwh:.2f}]")
    if args.memory:
        for side, name in (("a", args.name_a), ("b", args.name_b)):
            mm, ml, mh = spread(memory[side])
            report[name].update({"memory_median_mib": mm, "memory_min_mib": ml, "memory_max_mib": mh})
            print(f"  {name:>12}: peak memory median {mm:.1f} MiB [{ml:.1f}..{mh:.1f}]")
        rm, rml, rmh = spread(ratios(memory))
        report["ratio"].update({"memory_median": rm, "memory_min": rml, "memory_max": rmh})
        print(f"  ratio {args.name_a}/{args.name_b} (median of pairs): peak memory {rm:.2f} [{rml:.2f}..{rmh:.2f}]")
    if based:
        # The work beyond each side's own base run of the same pair.
        for d in (cpu, wall):
            d["a_work"] = [x - y for x, y in zip(d["a"], d["a_base"])]
            d["b_work"] = [x - y for x, y in zip(d["b"], d["b_base"])]
        print("  beyond each side's base run (the least work) of the same pair:")
        for side, name in (("a", args.name_a), ("b", args.name_b)):
            bm, _, _ = spread(cpu[side + "_base"])
            cm, cl, ch = spread(cpu[side + "_work"])
            wm, wl, wh = spread(wall[side + "_work"])
            report[name].update({"base_cpu_median": bm, "work_cpu_median": cm, "work_wall_median": wm})
            print(f"  {name:>12}: base run cpu median {bm:.3f}s; the rest cpu median {cm:.3f}s "
                  f"[{cl:.3f}..{ch:.3f}]  wall median {wm:.3f}s [{wl:.3f}..{wh:.3f}]")
        rc, rcl, rch = spread(ratios(cpu, "a_work", "b_work"))
        rw, rwl, rwh = spread(ratios(wall, "a_work", "b_work"))
        report["work_ratio"] = {"cpu_median": rc, "cpu_min": rcl, "cpu_max": rch,
                                "wall_median": rw, "wall_min": rwl, "wall_max": rwh}
        print(f"  ratio of the rest {args.name_a}/{args.name_b} (median of pairs): cpu {rc:.2f} "
              f"[{rcl:.2f}..{rch:.2f}]  wall {rw:.2f} [{rwl:.2f}..{rwh:.2f}]")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)


if __name__ == "__main__":
    main()
