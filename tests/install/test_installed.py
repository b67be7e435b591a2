#!/usr/bin/env python3
"""Installs the build into a fresh prefix and runs the installed programs from
there, with nothing of the build tree on their library or MIB path."""
import argparse
import os
import re
import shlex
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = SOURCE = None
VERSION = None
WITH_BRANTLE = True
CLIENT_FLAGS = []  # further compiler flags for the client built against the libraries
PROGRAMS_AS_INSTALLED = True  # the build tree's programs carry their installed search path

LIBRARIES = ["libkxwsnmp", "libnodelib", "libcorvagent", "libicmpecho"]
HEADERS = ["kxsmi.h", "kxwsnmp.h", "nodelib.h", "corvagent.h", "icmpecho.h"]
MAN_PAGES = ["man1/kxmib.1", "man1/quorra.1", "man5/corvagentd.conf.5", "man8/corvagentd.8"]
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]


def clean_env(home, **extra):
    """An environment that points at nothing of the build or source tree."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "MIBDIRS", "MIBS", "CORVAGENT_SOCKET")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_RUNTIME_DIR=home, XDG_STATE_HOME=home, LC_ALL="C")
    env.update(extra)
    return env


def run(argv, env=None, timeout=60, check=True):
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise AssertionError(f"{argv} exited {r.returncode}\nstdout: {r.stdout}\nstderr: {r.stderr}")
    return r


def programs():
    return ["quorra", "corvagentd"] + (["brantle"] if WITH_BRANTLE else [])


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cmake_install(prefix, component=None):
    argv = ["cmake", "--install", BUILD, "--prefix", prefix]
    if component:
        argv += ["--component", component]
    run(argv, timeout=120)


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kx-install-")
        cls.prefix = os.path.join(cls.tmp, "prefix with space")
        cls.home = os.path.join(cls.tmp, "home")
        os.makedirs(cls.home)
        cmake_install(cls.prefix)
        cls.before_dev = sorted(os.listdir(os.path.join(cls.prefix, "include"))) \
            if os.path.isdir(os.path.join(cls.prefix, "include")) else []
        cmake_install(cls.prefix, "dev")
        cls.libdir = next(os.path.join(root) for root, _, files in os.walk(cls.prefix)
                          if "libkxwsnmp.so.1" in files)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def p(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_layout(self):
        for prog in programs():
            self.assertTrue(os.access(self.p("bin", prog), os.X_OK), prog)
        for lib in LIBRARIES:
            real = os.path.join(self.libdir, f"{lib}.so.{VERSION}")
            self.assertTrue(os.path.isfile(real), real)
            self.assertEqual(os.readlink(os.path.join(self.libdir, f"{lib}.so.1")), f"{lib}.so.{VERSION}")
            dyn = run(["readelf", "-d", real]).stdout
            self.assertIn(f"Library soname: [{lib}.so.1]", dyn)
        for mib in sorted(os.listdir(os.path.join(SOURCE, "mibs"))):
            self.assertTrue(os.path.isfile(self.p("share", "kestrix", "mibs", mib)), mib)
        conf = self.p("etc", "corvagent", "corvagentd.conf")
        self.assertEqual(stat.S_IMODE(os.stat(conf).st_mode), 0o600)
        for page in MAN_PAGES:
            self.assertTrue(os.path.isfile(self.p("share", "man", page)), page)
        # Headers and link names come only with the dev component.
        self.assertEqual(self.before_dev, [])
        for h in HEADERS:
            self.assertTrue(os.path.isfile(self.p("include", "kestrix", h)), h)
        for lib in LIBRARIES:
            self.assertTrue(os.path.islink(os.path.join(self.libdir, f"{lib}.so")), lib)
        # Nothing of the build tree in what the loader reads.
        for f in [self.p("bin", x) for x in programs()] + \
                 [os.path.join(self.libdir, f"{lib}.so.1") for lib in LIBRARIES]:
            dyn = run(["readelf", "-d", f]).stdout
            self.assertNotIn(BUILD, dyn, f)
            self.assertIn("$ORIGIN", dyn, f)
        if WITH_BRANTLE:
            # The watch window's plot, which brantle opens from its own folder.
            plot = os.path.join(self.libdir, "brantle", "brantle-watchplot.so")
            self.assertTrue(os.path.isfile(plot))
            self.assertNotIn(BUILD, run(["readelf", "-d", plot]).stdout)
            self.assertTrue(os.path.isfile(self.p("share", "applications", "org.kestrix.Brantle.desktop")))
            self.assertTrue(os.path.isfile(self.p("share", "metainfo", "org.kestrix.Brantle.metainfo.xml")))
            self.assertTrue(os.path.isfile(self.p("share", "icons", "hicolor", "scalable", "apps", "brantle.svg")))
            for size in ICON_SIZES:
                png = self.p("share", "icons", "hicolor", f"{size}x{size}", "apps", "brantle.png")
                self.assertIn(f"{size} x {size}", run(["file", png]).stdout)

    def test_unit_names_the_prefix(self):
        with open(self.p("lib", "systemd", "system", "corvagentd.service")) as f:
            unit = f.read()
        self.assertIn(f"LoadCredential=corvagentd.conf:{self.p('etc', 'corvagent', 'corvagentd.conf')}\n", unit)
        # The test's prefix has a blank in it: the program's path is quoted.
        self.assertIn(f"ExecStart=\"{self.p('bin', 'corvagentd')}\" --config %d/corvagentd.conf --foreground\n",
                      unit)
        for line in ["Type=notify", "DynamicUser=yes", "StateDirectory=corvagent", "RuntimeDirectory=corvagent",
                     "AmbientCapabilities=CAP_NET_BIND_SERVICE", "NoNewPrivileges=yes", "ProtectSystem=strict"]:
            self.assertIn(line + "\n", unit)
        self.assertNotIn("/usr/local", unit)
        if shutil.which("systemd-analyze"):
            r = run(["systemd-analyze", "verify", self.p("lib", "systemd", "system", "corvagentd.service")],
                    dict(os.environ, MANPATH=self.p("share", "man")), check=False)
            self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_versions(self):
        env = clean_env(self.home, QT_QPA_PLATFORM="offscreen")
        self.assertRegex(run([self.p("bin", "corvagentd"), "--version"], env).stdout,
                         rf"^corvagentd {VERSION} \(build \d+\)\n$")
        if WITH_BRANTLE:
            self.assertRegex(run([self.p("bin", "brantle"), "--version"], env).stdout, rf"^brantle {VERSION}")
        self.assertRegex(run([self.p("bin", "kxmib"), "--version"], env).stdout, rf"^kxmib {VERSION}")
        # kxmib finds the installed modules without MIBDIRS.
        self.assertEqual(run([self.p("bin", "kxmib"), "translate", "sysDescr.0"], env).stdout,
                         "1.3.6.1.2.1.1.1.0\n")
        # quorra's command line has no long options; its banner carries the
        # version, and -v asks the framework library for its own.
        out = run([self.p("bin", "quorra"), "-v"], env).stdout
        self.assertRegex(out, rf"QUORRA Utility, Version {VERSION}")
        self.assertIn("Finished.", out)

    def test_agent_from_the_installed_configuration(self):
        """The installed agent with the installed configuration (only port and
        paths overridden) answers net-snmp's snmpget and quorra; readiness
        comes over NOTIFY_SOCKET as under systemd."""
        run_dir = tempfile.mkdtemp(dir=self.tmp)
        notify_path = os.path.join(run_dir, "notify")
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(notify_path)
        notify.settimeout(20)
        sock = os.path.join(run_dir, "control.sock")
        for attempt in range(3):
            port = free_udp_port()
            agent = subprocess.Popen(
                [self.p("bin", "corvagentd"), "--config", self.p("etc", "corvagent", "corvagentd.conf"),
                 "--listen", f"127.0.0.1:{port}", "--control", sock,
                 "--state", os.path.join(run_dir, "state.journal"), "--foreground"],
                env=clean_env(self.home, NOTIFY_SOCKET=notify_path),
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                message = notify.recv(4096).decode()
                break
            except socket.timeout:
                agent.kill()
                out, err = agent.communicate()
                if "in use" not in err or attempt == 2:
                    self.fail(f"agent did not report ready: {err}")
        try:
            self.assertIn("READY=1", message.split("\n"))
            get = run(["snmpget", "-v2c", "-c", "public", "-On", "-r", "1", "-t", "5", f"127.0.0.1:{port}",
                       "1.3.6.1.2.1.1.1.0", "1.3.6.1.4.1.64999.99.1.1.0"])
            self.assertIn(f"Corvane SNMP Agent {VERSION}", get.stdout)
            # The module's objects: it was loaded from the installed share/.
            self.assertRegex(get.stdout, r"\.1\.3\.6\.1\.4\.1\.64999\.99\.1\.1\.0 = (STRING: )?\"")
            # No write community in the shipped configuration.
            denied = run(["snmpset", "-v2c", "-c", "private", "-r", "0", "-t", "1", f"127.0.0.1:{port}",
                          "1.3.6.1.2.1.1.6.0", "s", "x"], check=False)
            self.assertNotEqual(denied.returncode, 0)

            env = clean_env(self.home, CORVAGENT_SOCKET=sock, TZ="UTC")
            out = run([self.p("bin", "quorra"), "-o"], env).stdout
            self.assertIn("KESTRIX-KXBEEP-MIB", out)
            # -w loads the module from the installed share/ folder.
            out = run([self.p("bin", "quorra"), "-wKESTRIX-KXBEEP-MIB", "-sspeakerControl.0", "-mi2"], env).stdout
            self.assertIn("1: KESTRIX-KXBEEP-MIB ... OK", out)
            self.assertIn("... OK", out.split("Setting OID")[1])
            get = run(["snmpget", "-v2c", "-c", "public", "-On", f"127.0.0.1:{port}", "1.3.6.1.4.1.64999.99.1.4.0"])
            self.assertIn("INTEGER: 2", get.stdout)
        finally:
            agent.terminate()
            out, err = agent.communicate(timeout=20)
            notify.close()
        self.assertEqual(agent.returncode, 0, err)
        self.assertNotIn("public", err)

    def test_brantle_starts_offscreen(self):
        if not WITH_BRANTLE:
            self.skipTest("built without the window")
        shot = os.path.join(self.tmp, "shot.png")
        r = run([self.p("bin", "brantle"), "--screenshot", shot],
                clean_env(self.home, QT_QPA_PLATFORM="offscreen"), timeout=60)
        self.assertEqual(r.stdout.strip(), shot)
        self.assertIn("PNG image data", run(["file", shot]).stdout)

    def test_documents_validate(self):
        for page in MAN_PAGES + (["man1/brantle.1"] if WITH_BRANTLE else []):
            r = run(["man", "--warnings", "-l", self.p("share", "man", page)],
                    dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
            self.assertEqual(r.stderr, "", page)
            if not page.startswith("man5"):
                self.assertIn("EXIT STATUS", r.stdout, page)
            self.assertIn("EXAMPLES", r.stdout, page)
        if not WITH_BRANTLE:
            return
        run(["desktop-file-validate", self.p("share", "applications", "org.kestrix.Brantle.desktop")])
        r = run(["appstreamcli", "validate", "--no-net", "--no-color",
                 self.p("share", "metainfo", "org.kestrix.Brantle.metainfo.xml")])
        self.assertNotRegex(r.stdout, r"(?m)^[EW]: ")

    def test_dev_component_builds_a_client(self):
        src = os.path.join(self.tmp, "client.cpp")
        with open(src, "w") as f:
            f.write('#include <kxwsnmp.h>\n#include <nodelib.h>\n#include <corvagent.h>\n#include <icmpecho.h>\n'
                    '#include <cstdio>\nint main() {\n  smiOID oid{};\n'
                    '  if (!SnmpStrToOid("1.3.6.1.2.1.1.1.0", &oid) || oid.len != 9) return 1;\n'
                    '  SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid);\n'
                    '  std::puts("ok");\n  return 0;\n}\n')
        pc = os.path.dirname(next(os.path.join(r, "kestrix.pc") for r, _, fs in os.walk(self.prefix)
                                  if "kestrix.pc" in fs))
        flags = run(["pkg-config", "--cflags", "--libs", "kestrix"],
                    dict(os.environ, PKG_CONFIG_PATH=pc)).stdout
        flags = shlex.split(flags)
        exe = os.path.join(self.tmp, "client")
        run(["c++", "-std=c++20", src, "-o", exe] + CLIENT_FLAGS + flags, timeout=120)
        self.assertEqual(run([exe], clean_env(self.home, LD_LIBRARY_PATH=self.libdir)).stdout, "ok\n")


class BuildTree(unittest.TestCase):
    """The build tree's programs and libraries are run in place (the demo, the
    tests): nothing they load may come from the working directory."""

    def test_nothing_is_loaded_from_the_working_directory(self):
        # An empty RUNPATH entry is the working directory to the loader.
        files = [os.path.join(BUILD, "lib", f"{lib}.so.1") for lib in LIBRARIES]
        if WITH_BRANTLE:
            files.append(os.path.join(BUILD, "lib", "brantle", "brantle-watchplot.so"))
        for f in files:
            dyn = run(["readelf", "-d", f]).stdout
            for m in re.finditer(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dyn):
                self.assertNotIn("", m.group(1).split(":"), f)
        if not PROGRAMS_AS_INSTALLED:
            return  # programs laid out unlike the installed tree keep CMake's rewritable path
        progs = programs() + (["kxmib"] if os.path.exists(os.path.join(BUILD, "bin", "kxmib")) else [])
        with tempfile.TemporaryDirectory() as cwd:
            # A library every program needs, planted where the program runs:
            # the loader refuses it, and the program with it, if it looks there.
            with open(os.path.join(cwd, "libstdc++.so.6"), "w") as f:
                f.write("not a library\n")
            for prog in progs:
                r = subprocess.run([os.path.join(BUILD, "bin", prog), "--version"], cwd=cwd,
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, f"{prog}: {r.stderr}")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--with-brantle", type=int, default=1)
    ap.add_argument("--client-flags", default="")
    ap.add_argument("--programs-as-installed", type=int, default=1)
    args, rest = ap.parse_known_args()
    BUILD, SOURCE, VERSION = os.path.abspath(args.build), os.path.abspath(args.source), args.version
    WITH_BRANTLE = bool(args.with_brantle)
    CLIENT_FLAGS = shlex.split(args.client_flags)
    PROGRAMS_AS_INSTALLED = bool(args.programs_as_installed)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
