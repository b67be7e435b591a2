#!/usr/bin/env python3
"""kxmib exporter-config against Debian's prometheus-snmp-exporter.

The generator turns our generator.yml into snmp.yml without a warning; our
own snmp.yml (--snmp-yml) equals the generator's; the exporter with either
file scrapes corvagentd (the bundled module) and snmpd (IF-MIB and
HOST-RESOURCES-MIB), and every value it shows equals snmpget's for the same
instance.

  test_exporter.py BIN_DIR MIB_DIR
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import yaml

BIN, MIBS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
NODES = ["ifTable", "ifXTable", "hrStorageTable", "sysUpTime", "speaker"]
MODULES = "IF-MIB:HOST-RESOURCES-MIB:KESTRIX-KXBEEP-MIB"
SNMP_ENV = dict(os.environ, MIBS="", MIBDIRS="/nonexistent")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kw)


def wait_snmp(port):
    for _ in range(200):
        r = run(["snmpget", "-v2c", "-c", "public", "-t", "0.2", "-r", "0", "-m", "", "-M", "/nonexistent",
                 f"127.0.0.1:{port}", "1.3.6.1.2.1.1.3.0"], env=SNMP_ENV)
        if r.returncode == 0:
            return
        time.sleep(0.05)
    sys.exit(f"no agent answers on port {port}")


def scrape(port, target):
    url = f"http://127.0.0.1:{port}/snmp?module=fleet&target=127.0.0.1:{target}"
    for _ in range(100):
        try:
            with urllib.request.urlopen(url, timeout=20) as r:
                text = r.read().decode()
            break
        except OSError:
            time.sleep(0.1)
    else:
        sys.exit(f"exporter on port {port} does not answer")
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#") or line.startswith("snmp_scrape_"):
            continue
        series, value = line.rsplit(" ", 1)
        samples[series] = float(value)
    return samples


def labels(series):
    name, _, rest = series.partition("{")
    return name, dict(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', rest))


def snmpget(target, oids):
    """Values by OID: numbers as int, strings and OIDs as bytes/text."""
    values = {}
    for i in range(0, len(oids), 40):
        r = run(["snmpget", "-v2c", "-c", "public", "-On", "-Oe", "-Ot", "-Oq", "-Ox", "-m", "", "-M",
                 "/nonexistent", f"127.0.0.1:{target}"] + oids[i:i + 40], env=SNMP_ENV)
        # Long hex values go on over further lines.
        records = []
        for line in r.stdout.splitlines():
            if line.startswith("."):
                records.append(line)
            elif records:
                records[-1] += " " + line
        for line in records:
            oid, _, v = line.partition(" ")
            v = v.strip()
            if v.startswith('"'):
                values[oid[1:]] = bytes.fromhex(v.strip('"').replace(" ", ""))
            elif re.fullmatch(r"-?\d+", v):
                values[oid[1:]] = int(v)
            else:
                values[oid[1:]] = v
    return values


# Values that change while the test runs: counters only grow, these may do anything.
MOVING = {"sysUpTime", "hrStorageUsed"}


def compare_with_snmpget(samples, module, target, strict):
    metrics = {m["name"]: m for m in module["metrics"]}
    wanted = {}
    for series, value in samples.items():
        name, lab = labels(series)
        base = name[:-5] if name.endswith("_info") and name[:-5] in metrics else name
        m = metrics.get(base)
        check(m is not None, f"{series}: no such metric in the module")
        if m is None:
            continue
        suffix = [lab[x["labelname"]] for x in m.get("indexes", [])]
        check(all(x["type"] == "gauge" for x in m.get("indexes", [])), f"{base}: only number indexes are checked")
        instance = m["oid"] + "." + (".".join(suffix) if suffix else "0")
        wanted[series] = (m, instance, value, lab)
    got = snmpget(target, sorted({w[1] for w in wanted.values()}))
    checked = 0
    for series, (m, instance, value, lab) in wanted.items():
        v = got.get(instance)
        t, name = m["type"], m["name"]
        if t in ("gauge", "counter"):
            if name in MOVING or (t == "counter" and not strict):
                ok = isinstance(v, int) and (t != "counter" or v >= value)
            else:
                ok = v == value
        elif t == "DisplayString":
            ok = isinstance(v, bytes) and lab[name] == v.decode() and value == 1
        elif t == "PhysAddress48":
            # The exporter shows an empty address as six zero bytes.
            mac = ":".join(f"{b:02x}" for b in v) if isinstance(v, bytes) and v else "00:00:00:00:00:00"
            ok = isinstance(v, bytes) and lab[name].lower() == mac and value == 1
        elif t == "OctetString":
            ok = lab[name] == ("0x" + v.hex().upper() if isinstance(v, bytes) else v.lstrip(".")) and value == 1
        elif t == "InetAddressIPv4":
            ok = lab[name] == (".".join(str(b) for b in v) if isinstance(v, bytes) else v)
        elif t == "EnumAsInfo":
            ok = lab[name] == m["enum_values"][v] and value == 1
        elif t == "EnumAsStateSet":
            ok = (lab[name] == m["enum_values"][v]) == (value == 1)
        else:
            ok = False
        check(ok, f"{series} = {value}, snmpget {instance} = {v!r}")
        checked += 1
    return checked


def main():
    for tool in ("prometheus-snmp-exporter", "prometheus-snmp-generator", "snmpd", "snmpget"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            sys.exit(f"{tool} is not installed (scripts/install-deps.sh installs it)")
    work = tempfile.mkdtemp()
    procs = []
    try:
        kxmib = [f"{BIN}/kxmib", "exporter-config", "-M", MIBS, "-m", MODULES] + NODES + [
            "--name", "fleet", "--auth", "v2c:public"]
        gen = run(kxmib + ["-o", f"{work}/generator.yml"])
        check(gen.returncode == 0 and gen.stderr == "", f"kxmib exporter-config: {gen.returncode} {gen.stderr}")
        check(oct(os.stat(f"{work}/generator.yml").st_mode & 0o777) == "0o600", "generator.yml is for its owner only")
        direct = run(kxmib + ["--snmp-yml"])
        check(direct.returncode == 0 and direct.stderr == "", f"kxmib --snmp-yml: {direct.stderr}")
        with open(f"{work}/ours.yml", "w") as f:
            f.write(direct.stdout)

        # The generator loads every module of its folders: give it the ones
        # our library loads, without RFC1213-MIB's older copy of the
        # interfaces group.
        os.mkdir(f"{work}/mibs")
        for name in os.listdir(MIBS):
            if name != "RFC1213-MIB.txt":
                os.symlink(os.path.join(MIBS, name), f"{work}/mibs/{name}")
        g = run(["prometheus-snmp-generator", "--fail-on-parse-errors", "generate", "-o", f"{work}/gen.yml"],
                cwd=work, env=dict(os.environ, MIBDIRS=f"{work}/mibs"))
        check(g.returncode == 0, f"generator failed: {g.stderr}")
        check(not re.search(r"level=(warn|error)", g.stdout + g.stderr), f"generator warned: {g.stderr}")
        with open(f"{work}/gen.yml") as f:
            theirs = yaml.safe_load(f)["fleet"]
        with open(f"{work}/ours.yml") as f:
            ours = yaml.safe_load(f)["fleet"]
        check(ours == theirs, "our snmp.yml differs from the generator's")
        check([m["name"] for m in ours["metrics"]][:3] == ["sysUpTime", "ifIndex", "ifDescr"], "metrics in OID order")

        snmpd_port = free_port(socket.SOCK_DGRAM)
        with open(f"{work}/snmpd.conf", "w") as f:
            f.write(f"agentaddress udp:127.0.0.1:{snmpd_port}\nrocommunity public 127.0.0.1\n")
        procs.append(subprocess.Popen(["/usr/sbin/snmpd", "-f", "-Ln", "-C", "-c", f"{work}/snmpd.conf", "-p",
                                       f"{work}/snmpd.pid", "-M", "/nonexistent", "-m", ""],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        agent_port = free_port(socket.SOCK_DGRAM)
        procs.append(subprocess.Popen([f"{BIN}/corvagentd", "--foreground", "--listen", f"127.0.0.1:{agent_port}",
                                       "--control", f"{work}/c.sock", "--state", f"{work}/s.journal", "--module",
                                       "KESTRIX-KXBEEP-MIB", "--read-community", "public"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_snmp(snmpd_port)
        wait_snmp(agent_port)
        exporters = {}
        for which in ("gen", "ours"):
            port = free_port(socket.SOCK_STREAM)
            procs.append(subprocess.Popen(["prometheus-snmp-exporter", f"--config.file={work}/{which}.yml",
                                           f"--web.listen-address=127.0.0.1:{port}"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            exporters[which] = port

        for target, strict, expect in ((agent_port, True, "speakerVolume"), (snmpd_port, False, "ifHCInOctets")):
            a = scrape(exporters["gen"], target)
            b = scrape(exporters["ours"], target)
            check(sorted(a) == sorted(b), f"port {target}: the two files give different series")
            check(any(s.startswith(expect) for s in b), f"port {target}: no {expect} scraped")
            n = compare_with_snmpget(b, ours, target, strict)
            print(f"agent on port {target}: {len(b)} series, {n} checked against snmpget")
        lo = [s for s in scrape(exporters["ours"], snmpd_port) if s.startswith("ifOperStatus{")]
        check(any('ifDescr="lo"' in s and 'ifOperStatus="up"' in s for s in lo), "ifOperStatus state set of lo")
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit(f"{len(failures)} checks failed")
    print("all checks passed")


main()
