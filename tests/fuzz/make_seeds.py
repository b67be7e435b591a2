#!/usr/bin/env python3
"""Writes the seed inputs of the binary fuzz targets into their seeds/ folders.

Run it from anywhere after a change to a format the targets read; the files
it writes are kept in the tree. The MIB module seeds of fuzz_mibmodule are
written by hand (tests/fuzz/seeds) and are not touched here.
"""
import os
import re
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def write(folder, name, data):
    path = os.path.join(ROOT, folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# --- BER, as SNMP messages use it -------------------------------------------

def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + body


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def integer(v, tag=0x02):
    n = 1
    while not -(1 << (8 * n - 1)) <= v < (1 << (8 * n - 1)):
        n += 1
    return tlv(tag, v.to_bytes(n, "big", signed=True))


def unsigned(v, tag):
    # Application types are unsigned: a leading zero keeps the top bit clear.
    raw = v.to_bytes(max(1, (v.bit_length() + 7) // 8), "big")
    if raw[0] & 0x80:
        raw = b"\0" + raw
    return tlv(tag, raw)


def octets(s, tag=0x04):
    return tlv(tag, s if isinstance(s, bytes) else s.encode())


def oid(text):
    arcs = [int(a) for a in text.split(".")]
    out = bytearray([arcs[0] * 40 + arcs[1]])
    for a in arcs[2:]:
        chunk = [a & 0x7F]
        a >>= 7
        while a:
            chunk.append(0x80 | (a & 0x7F))
            a >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


NULL = b"\x05\x00"


def varbinds(*pairs):
    return seq(*(seq(oid(name), value) for name, value in pairs))


def pdu(tag, request_id, binds, status=0, index=0):
    return tlv(tag, integer(request_id) + integer(status) + integer(index) + binds)


def message(version, community, body):
    return seq(integer(version), octets(community), body)


SYS_DESCR = "1.3.6.1.2.1.1.1.0"
SYS_UPTIME = "1.3.6.1.2.1.1.3.0"
TRAP_OID = "1.3.6.1.6.3.1.1.4.1.0"
BEEP = "1.3.6.1.4.1.64999.99"


def snmp_messages():
    every_syntax = varbinds(
        (SYS_DESCR, octets("a loudspeaker")),
        ("1.3.6.1.2.1.1.2.0", oid(BEEP)),
        (SYS_UPTIME, unsigned(123456, 0x43)),
        (BEEP + ".1.2.0", unsigned(4294967295, 0x41)),
        (BEEP + ".1.3.0", unsigned(55, 0x42)),
        (BEEP + ".1.4.0", integer(-2147483648)),
        (BEEP + ".1.5.0", octets(bytes([10, 0, 0, 1]), 0x40)),
        (BEEP + ".1.6.0", unsigned(18446744073709551615, 0x46)),
        (BEEP + ".1.7.0", octets(b"\x9f\x78\x04\x00\x00\x00\x01", 0x44)),
        (BEEP + ".1.8.0", NULL),
    )
    exceptions = varbinds((BEEP + ".1.1.0", b"\x80\x00"), (BEEP + ".1.1.1", b"\x81\x00"),
                          (BEEP + ".9", b"\x82\x00"))
    one = varbinds((SYS_DESCR, NULL))
    return {
        "v1-get": message(0, "public", pdu(0xA0, 1, one)),
        "v1-getnext": message(0, "public", pdu(0xA1, 2, varbinds(("1.3.6.1.2.1", NULL), ("1.3", NULL)))),
        "v1-response-error": message(0, "public", pdu(0xA2, 3, one, status=2, index=1)),
        "v1-set": message(0, "private", pdu(0xA3, 4, varbinds((BEEP + ".1.1.0", octets("quiet"))))),
        "v1-trap": message(0, "public", tlv(0xA4, oid(BEEP) + octets(bytes([192, 0, 2, 7]), 0x40) + integer(6) +
                                                integer(1) + unsigned(4200, 0x43) +
                                                varbinds((BEEP + ".1.2.0", unsigned(7, 0x41))))),
        "v1-coldstart-trap": message(0, "public", tlv(0xA4, oid(BEEP) + octets(bytes([127, 0, 0, 1]), 0x40) +
                                                          integer(0) + integer(0) + unsigned(1, 0x43) + seq())),
        "v2c-get-many": message(1, "public", pdu(0xA0, 0x7FFFFFFF, varbinds(
            (SYS_DESCR, NULL), (SYS_UPTIME, NULL), ("1.3.6.1.2.1.1.5.0", NULL)))),
        "v2c-getbulk": message(1, "public", pdu(0xA5, 6, varbinds((SYS_UPTIME, NULL), ("1.3.6.1.2.1.2.2.1", NULL)),
                                                status=1, index=10)),
        "v2c-response-every-syntax": message(1, "public", pdu(0xA2, 7, every_syntax)),
        "v2c-response-exceptions": message(1, "public", pdu(0xA2, 8, exceptions)),
        "v2c-set": message(1, "private", pdu(0xA3, 9, varbinds((BEEP + ".1.3.0", unsigned(80, 0x42)),
                                                                (BEEP + ".1.5.0", octets(bytes(4), 0x40))))),
        "v2c-trap": message(1, "public", pdu(0xA7, 10, varbinds((SYS_UPTIME, unsigned(99, 0x43)),
                                                                 (TRAP_OID, oid(BEEP + ".0.1")),
                                                                 (BEEP + ".1.2.0", unsigned(3, 0x41))))),
        "v2c-inform": message(1, "public", pdu(0xA6, 11, varbinds((SYS_UPTIME, unsigned(5, 0x43)),
                                                                   (TRAP_OID, oid("1.3.6.1.6.3.1.1.5.1"))))),
        "v2c-report": message(1, "public", pdu(0xA8, 12, varbinds(("1.3.6.1.6.3.15.1.1.4.0", unsigned(1, 0x41))))),
        "v2c-long-community": message(1, "x" * 200, pdu(0xA1, 13, varbinds(("1.3.6.1.4.1.64999." + ".".join(
            str(4294967295 - i) for i in range(20)), NULL)))),
        "v3-discovery": seq(integer(3), seq(integer(1), integer(65507), octets(b"\x04"), integer(3)),
                            octets(seq(octets(b""), integer(0), integer(0), octets(b""), octets(b""), octets(b""))),
                            seq(octets(b""), octets(b""), pdu(0xA0, 14, seq()))),
        "v3-report": seq(integer(3), seq(integer(1), integer(65507), octets(b"\x00"), integer(3)),
                         octets(seq(octets(bytes.fromhex("80001f8880e9bd0c4a5b2f6c6d")), integer(3), integer(1234),
                                    octets(b""), octets(b""), octets(b""))),
                         seq(octets(bytes.fromhex("80001f8880e9bd0c4a5b2f6c6d")), octets(b""),
                             pdu(0xA8, 14, varbinds(("1.3.6.1.6.3.15.1.1.4.0", unsigned(1, 0x41)))))),
        "v3-authpriv-get": seq(integer(3), seq(integer(2), integer(1500), octets(b"\x07"), integer(3)),
                               octets(seq(octets(bytes.fromhex("80001f8880e9bd0c4a5b2f6c6d")), integer(3),
                                          integer(1234), octets("operator"), octets(bytes(12)), octets(bytes(8)))),
                               octets(bytes(range(48)))),
    }


# --- the agent's control frames and journal records (little-endian) ----------

def u8(v):
    return struct.pack("<B", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u64(v):
    return struct.pack("<Q", v)


def text(s):
    s = s if isinstance(s, bytes) else s.encode()
    return u32(len(s)) + s


def woid(o):
    arcs = [int(a) for a in o.split(".")] if o else []
    return u32(len(arcs)) + b"".join(u32(a) for a in arcs)


def value(syntax, v=None):
    if syntax in (0x02, 0x41, 0x42, 0x43, 0x47):
        return u32(syntax) + u32(v)
    if syntax == 0x46:
        return u32(syntax) + u64(v)
    if syntax in (0x03, 0x04, 0x40, 0x44, 0x45):
        return u32(syntax) + text(v)
    if syntax == 0x06:
        return u32(syntax) + woid(v)
    return u32(syntax)


def frame(op, body):
    payload = u8(op) + body
    return u32(len(payload)) + payload


ENTRY = BEEP + ".1.9.1"  # the harness's sample table: index INTEGER, columns 2 (text) and 3 (number)


def protocol_version():
    with open(os.path.join(ROOT, "platform", "corvagent", "src", "protocol.h"), encoding="utf-8") as f:
        return int(re.search(r"kProtocolVersion = (\d+);", f.read()).group(1))


def control_frames():
    hello = frame(1, u32(0x50415643) + u32(protocol_version()) + text("seed") + u32(7))
    add = frame(6, woid(ENTRY) + woid("5"))
    return {
        "control-hello-again": hello,
        "control-hello-old": frame(1, text("old-client") + u32(1)),
        "control-hello-other-version": frame(1, u32(0x50415643) + u32(99) + text("new") + u32(1)),
        "control-enum-modules": frame(2, u32(0)) + frame(2, u32(1)) + frame(2, u32(2)),
        "control-enum-clients": frame(3, u32(0)) + frame(3, u32(1)),
        "control-find-entry": frame(4, woid(ENTRY)),
        "control-rows": add + frame(6, woid(ENTRY) + woid("6")) + frame(5, u32(1) + woid("5")) +
                        frame(7, u32(1) + u32(1) + u32(1)) + frame(9, u32(0) + u32(1)) + frame(9, u32(1) + u32(1)) +
                        frame(8, u32(1) + u32(2)),
        "control-data": add + frame(10, woid(ENTRY + ".2.5")) + frame(11, u32(1)) +
                        frame(12, u32(1) + value(0x04, "tone")) + frame(10, woid(ENTRY + ".3.5")) +
                        frame(12, u32(2) + value(0x02, 440)),
        "control-data-scalar": frame(10, woid("1.3.6.1.2.1.1.4.0")) + frame(12, u32(1) + value(0x04, "admin")) +
                               frame(11, u32(1)),
        "control-bad-values": add + frame(10, woid(ENTRY + ".3.5")) + frame(12, u32(1) + value(0x46, 1 << 40)) +
                              frame(12, u32(1) + value(0x06, "1.3.6")) + frame(12, u32(1) + value(0x05)) +
                              frame(12, u32(1) + u32(0x99)),
        "control-get-rows": add + frame(6, woid(ENTRY) + woid("9")) + frame(13, u32(1) + woid("") + u32(0)) +
                            frame(13, u32(1) + woid("5") + u32(1)) + frame(13, u32(1) + woid("9") + u32(100)),
        "control-unknown-op": frame(0x2A, b"") + frame(0x8B, u32(0)),
        "control-split": add[:7],
    }


def journal_records():
    return {
        "journal-add": u8(1) + woid(ENTRY) + woid("5") + u32(1) + u32(1) + u32(1700000000) + u32(1),
        "journal-state": u8(2) + woid(ENTRY) + woid("5") + u32(2),
        "journal-remove": u8(3) + woid(ENTRY) + woid("5"),
        "journal-set-row": u8(4) + woid(ENTRY + ".2.5") + value(0x04, "tone"),
        "journal-set-scalar": u8(4) + woid("1.3.6.1.2.1.1.6.0") + value(0x04, "shelf 3"),
        "journal-next-handle": u8(5) + u32(40),
    }


# --- ICMP packets, each after the harness's 8-byte prefix --------------------

def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def icmp(kind, code, rest, body=b""):
    head = struct.pack("!BBH", kind, code, 0) + rest + body
    return head[:2] + struct.pack("!H", checksum(head)) + head[4:]


def ip(src, dst, payload, ttl=64, tos=0, options=b""):
    ihl = 5 + len(options) // 4
    return struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, tos, 20 + len(options) + len(payload), 1, 0, ttl, 1, 0,
                       bytes(src), bytes(dst)) + options + payload


def icmp_packets():
    us, peer, router = [192, 168, 1, 2], [192, 0, 2, 9], [10, 0, 0, 1]
    ident, sequence = 0x1234, 7
    prefix = bytes(peer) + struct.pack("<HH", ident, sequence)
    echo = struct.pack("!HH", ident, sequence)
    request = icmp(8, 0, echo, b"abcdefgh")
    quoted = ip(us, peer, request)[:28]
    return {
        "raw-echo-reply": prefix + ip(peer, us, icmp(0, 0, echo, b"0123456789abcdef"), ttl=57, tos=0x10),
        "raw-echo-reply-options": prefix + ip(peer, us, icmp(0, 0, echo, b"data"), options=b"\x01\x01\x01\x00"),
        "raw-echo-reply-other-host": prefix + ip(router, us, icmp(0, 0, echo, b"x")),
        "raw-unreachable": prefix + ip(router, us, icmp(3, 1, bytes(4), quoted)),
        "raw-port-unreachable": prefix + ip(router, us, icmp(3, 3, bytes(4), quoted)),
        "raw-time-exceeded": prefix + ip(router, us, icmp(11, 0, bytes(4), quoted)),
        "raw-param-problem": prefix + ip(router, us, icmp(12, 0, bytes(4), quoted)),
        "raw-source-quench": prefix + ip(router, us, icmp(4, 0, bytes(4), quoted)),
        "raw-echo-request": prefix + ip(us, peer, request),
        "dgram-echo-reply": prefix + icmp(0, 0, echo, b"payload of the echo"),
    }


# --- quorra command lines: the argument lists of the case files --------------

def quorra_command_lines():
    out = {}
    cases = os.path.join(ROOT, "tests", "utility", "cases")
    for name in sorted(os.listdir(cases)):
        if not name.endswith(".case"):
            continue
        section, args, setups = None, [], []
        with open(os.path.join(cases, name), encoding="utf-8") as f:
            for line in f.read().split("\n"):
                m = re.match(r"^=== (\w+)$", line)
                if m:
                    section = m.group(1)
                elif section == "args":
                    args.append(line)
                elif section == "setup" and line:
                    setups.append(line.split(" "))
        while args and args[-1] == "":
            args.pop()
        base = name[:-len(".case")]
        if args:
            out[base] = "\0".join(args).encode()
        for i, setup in enumerate(setups):
            out["%s-setup%d" % (base, i + 1)] = "\0".join(setup).encode()
    return out


def main():
    for name, data in snmp_messages().items():
        write("tests/platform/kxwsnmp/seeds", name, data)
    corv = "tests/platform/corvagent/fuzz/seeds"
    for name, data in control_frames().items():
        write(corv, name, b"\0" + data)
    for name, data in journal_records().items():
        write(corv, name, b"\1" + data)
    for name in ("v1-get", "v2c-getbulk", "v2c-set", "v1-set", "v2c-get-many", "v1-getnext"):
        write(corv, "snmp-" + name, b"\2" + snmp_messages()[name])
    for name, data in icmp_packets().items():
        write("tests/platform/icmp/seeds", name, data)
    for name, data in quorra_command_lines().items():
        write("tests/utility/seeds", name, data)


if __name__ == "__main__":
    main()
