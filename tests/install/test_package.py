#!/usr/bin/env python3
"""Builds the Debian packages from the build tree with CPack and checks what
they hold, what they depend on, and what lintian says about them."""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = SOURCE = None
VERSION = None

EXPECTED = {
    "brantle": [
        "./usr/bin/brantle",
        "LIBDIR/brantle/brantle-watchplot.so",
        "./usr/share/man/man1/brantle.1.gz",
        "./usr/share/applications/org.kestrix.Brantle.desktop",
        "./usr/share/metainfo/org.kestrix.Brantle.metainfo.xml",
        "./usr/share/icons/hicolor/scalable/apps/brantle.svg",
    ] + [f"./usr/share/icons/hicolor/{s}x{s}/apps/brantle.png" for s in (16, 22, 24, 32, 48, 64, 128, 256)],
    "corvagent": [
        "./usr/bin/corvagentd",
        "./usr/bin/quorra",
        "./etc/corvagent/corvagentd.conf",
        "./usr/lib/systemd/system/corvagentd.service",
        "./usr/share/man/man1/quorra.1.gz",
        "./usr/share/man/man5/corvagentd.conf.5.gz",
        "./usr/share/man/man8/corvagentd.8.gz",
    ],
    "libkestrix1": [f"LIBDIR/{lib}.so.1" for lib in ("libkxwsnmp", "libnodelib", "libcorvagent", "libicmpecho")]
    + ["./usr/share/kestrix/mibs/KESTRIX-KXBEEP-MIB.txt", "./usr/share/kestrix/mibs/SNMPv2-MIB.txt"],
    "libkestrix-dev": [
        "./usr/include/kestrix/kxwsnmp.h",
        "./usr/include/kestrix/kxsmi.h",
        "./usr/include/kestrix/nodelib.h",
        "./usr/include/kestrix/corvagent.h",
        "./usr/include/kestrix/icmpecho.h",
        "LIBDIR/libkxwsnmp.so",
        "LIBDIR/pkgconfig/kestrix.pc",
    ],
}


def run(argv, timeout=300, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{argv} exited {r.returncode}\nstdout: {r.stdout}\nstderr: {r.stderr}")
    return r


class DebianPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kx-package-")
        run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.tmp])
        cls.debs = {}
        for deb in glob.glob(os.path.join(cls.tmp, "*.deb")):
            name = run(["dpkg-deb", "-f", deb, "Package"]).stdout.strip()
            cls.debs[name] = deb
        cls.contents = {name: run(["dpkg-deb", "-c", deb]).stdout for name, deb in cls.debs.items()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def files(self, name):
        return [line.split()[5] for line in self.contents[name].splitlines()]

    def test_every_file_present(self):
        self.assertEqual(sorted(self.debs), sorted(EXPECTED))
        libdir = os.path.dirname(next(f for f in self.files("libkestrix1") if "libkxwsnmp.so.1" in f))
        for name, wanted in EXPECTED.items():
            files = self.files(name)
            for f in wanted:
                self.assertIn(f.replace("LIBDIR", libdir), files, name)
            self.assertIn(f"./usr/share/doc/{name}/copyright", files)
            self.assertIn(f"./usr/share/doc/{name}/changelog.Debian.gz", files)
        # Headers only in -dev.
        for name in ("brantle", "corvagent", "libkestrix1"):
            self.assertFalse([f for f in self.files(name) if f.startswith("./usr/include/") or f.endswith(".pc")])

    def test_nothing_from_the_build_tree(self):
        for name, deb in self.debs.items():
            for f in self.files(name):
                self.assertFalse(re.search(r"CMakeFiles|\.o$|\.a$|/test_|/bench_|_autogen", f), f)
            root = os.path.join(self.tmp, "x-" + name)
            run(["dpkg-deb", "-x", deb, root])
            hits = run(["grep", "-rlF", "-e", BUILD, "-e", SOURCE, root], timeout=60).stdout \
                if subprocess.run(["grep", "-rqF", "-e", BUILD, "-e", SOURCE, root]).returncode == 0 else ""
            self.assertEqual(hits, "", name)

    def test_unit_and_configuration(self):
        root = os.path.join(self.tmp, "x-unit")
        run(["dpkg-deb", "-x", self.debs["corvagent"], root])
        with open(os.path.join(root, "usr/lib/systemd/system/corvagentd.service")) as f:
            unit = f.read()
        self.assertIn("LoadCredential=corvagentd.conf:/etc/corvagent/corvagentd.conf\n", unit)
        self.assertIn("ExecStart=/usr/bin/corvagentd --config %d/corvagentd.conf --foreground\n", unit)
        conffiles = run(["dpkg-deb", "--ctrl-tarfile", self.debs["corvagent"]]).stdout
        self.assertIn("conffiles", conffiles)
        self.assertIn("-rw------- root/root", [l for l in self.contents["corvagent"].splitlines()
                                               if l.endswith("corvagentd.conf")][0])

    def test_dependencies_computed(self):
        def depends(name):
            return run(["dpkg-deb", "-f", self.debs[name], "Depends"]).stdout
        self.assertIn("libsnmp", depends("libkestrix1"))
        self.assertIn("libc6", depends("libkestrix1"))
        for name in ("brantle", "corvagent", "libkestrix-dev"):
            self.assertIn("libkestrix1", depends(name))
        self.assertIn("libqt6widgets6", depends("brantle"))
        self.assertIn("libstdc++6", depends("corvagent"))

    def test_lintian_finds_no_error(self):
        r = subprocess.run(["lintian", "--no-cfg", "--tag-display-limit", "0"] + sorted(self.debs.values()),
                           capture_output=True, text=True, timeout=600)
        errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
        self.assertEqual(errors, [], r.stdout + r.stderr)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--version", required=True)
    args, rest = ap.parse_known_args()
    BUILD, SOURCE, VERSION = os.path.abspath(args.build), os.path.abspath(args.source), args.version
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
