#!/usr/bin/env python3
"""What a view costs the agent: 8 parallel GetBulk walks of the sample table
against an agent without views and against one whose view leaves out one of
the table's three readable columns, in alternating pairs (the order swaps
each pair). The agents' own CPU (user+sys from /proc) per object returned is
the measure; reports medians with min..max of both sides, of the per-pair
ratio (target: at most 1.1) and the machine's load.

  bench/corvagent/views.py [BUILD_DIR] [PAIRS] [ROWS]
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build")
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
rows = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
bin_dir = os.path.join(build, "bin")
entry = "1.3.6.1.4.1.64999.99.1.9.1"
env = dict(os.environ, MIBS="", MIBDIRS="/nonexistent", SNMPCONFPATH="/nonexistent")
tick = os.sysconf("SC_CLK_TCK")


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def cpu(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick


def start(work, name, conf):
    d = os.path.join(work, name)
    os.mkdir(d)
    port = free_port()
    path = os.path.join(d, "agent.conf")
    with open(path, "w") as f:
        f.write(f"listen 127.0.0.1:{port}\ncontrol {d}/control.sock\nstate {d}/state.journal\n"
                f"module KESTRIX-KXBEEP-MIB\nmax-message-size 65507\n" + conf)
    proc = subprocess.Popen([os.path.join(bin_dir, "corvagentd"), "--foreground", "--config", path],
                            stderr=open(os.path.join(d, "log"), "w"))
    for _ in range(100):
        if subprocess.run(["snmpget", "-v2c", "-c", "public", "-t", "0.2", "-r", "0", f"127.0.0.1:{port}",
                           "1.3.6.1.2.1.1.3.0"], env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.1)
    subprocess.run([os.path.join(bin_dir, "corvagent_fill"), str(rows), "4"],
                   env=dict(env, CORVAGENT_SOCKET=f"{d}/control.sock"), check=True)
    return proc, port


def walk8(proc, port):
    before, t0 = cpu(proc.pid), time.monotonic()
    walks = [subprocess.Popen(["snmpbulkwalk", "-v2c", "-c", "public", "-On", "-Cr50", f"127.0.0.1:{port}", entry],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) for _ in range(8)]
    objects = sum(w.communicate()[0].count(b"\n.") + 1 for w in walks)
    return cpu(proc.pid) - before, time.monotonic() - t0, objects


def main():
    with tempfile.TemporaryDirectory() as work:
        plain = start(work, "plain", "read-community public\n")
        viewed = start(work, "view", "view part included 1.3.6.1\n"
                                     f"view part excluded {entry}.3\n"
                                     "read-community public view part\n")
        sides = {"no view": plain, "view": viewed}
        res = {k: [] for k in sides}
        ratios = []
        loads = []
        try:
            for i in range(pairs):
                order = list(sides) if i % 2 == 0 else list(reversed(sides))
                got = {k: walk8(*sides[k]) for k in order}
                for k, (c, w, n) in got.items():
                    res[k].append((c / n * 1e6, w, n))
                ratios.append(res["view"][-1][0] / res["no view"][-1][0])
                loads.append(os.getloadavg()[0])
        finally:
            for p, _ in sides.values():
                p.terminate()
                p.wait()

        def med(xs):
            return f"{statistics.median(xs):.2f} [{min(xs):.2f}..{max(xs):.2f}]"

        for k in sides:
            print(f"{k}: {res[k][0][2]} objects per run; agent CPU per object (us) {med([r[0] for r in res[k]])}, "
                  f"wall (s) {med([r[1] for r in res[k]])}")
        print(f"view / no view, agent CPU per object: median of {pairs} pairs {med(ratios)} (target <= 1.1); "
              f"load {med(loads)}, {os.cpu_count()} CPUs")


main()
