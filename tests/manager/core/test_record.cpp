// A walk recorded as snmprec: the text of each type, and the whole round
// trip: brantle --record of Debian's snmpd, replayed by corvagentd, walks
// the same as snmpd itself.
#include "Snmprec.h"

#include "CorvAgent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Fills the unsigned member only. That suits the 32-bit unsigned types and, with n as 0, the types
// without content; signed and 64-bit values are set up by hand in the test.
smiVALUE Number(smiUINT32 syntax, smiUINT32 n) {
    smiVALUE v{};
    v.syntax = syntax;
    v.value.uNumber = n;
    return v;
}

// The value points into the caller's string and copies nothing, so the string must outlive it
// unchanged. The non-const reference also keeps temporaries from being passed.
smiVALUE Bytes(smiUINT32 syntax, std::string &bytes) {
    smiVALUE v{};
    v.syntax = syntax;
    v.value.string = {smiUINT32(bytes.size()), reinterpret_cast<smiBYTE *>(bytes.data())};
    return v;
}

} // namespace

// Each text is a tag, a bar and the value. Bytes that don't suit plain text are written as hex
// with an x after the tag: a, newline, b becomes 4x|610a62. A bar inside the value stays as it is,
// so a reader must split at the first ones only.
TEST(Snmprec, EveryTypeHasItsTagAndValueText) {
    // The explicit lengths matter for ip: without one, the string would end at its first zero byte
    // and hold a single octet.
    std::string text = "eth0 | uplink", binary("a\nb", 3), empty, ip("\x0a\x00\x00\x01", 4), odd("\x01\x02", 2);
    smiUINT32 arcs[] = {1, 3, 6, 1, 4, 1, 8072};
    smiVALUE oid{};
    oid.syntax = SNMP_SYNTAX_OID;
    oid.value.oid = {7, arcs};
    smiVALUE c64{};
    c64.syntax = SNMP_SYNTAX_CNTR64;
    // Both 32-bit halves are full, giving 2^64 - 1, which a signed 64-bit conversion would print
    // as -1.
    c64.value.hNumber = {0xFFFFFFFFu, 0xFFFFFFFFu};
    smiVALUE negative{};
    negative.syntax = SNMP_SYNTAX_INT;
    // The smallest INTEGER, written as a subtraction because 2147483648 on its own does not fit an
    // int.
    negative.value.sNumber = -2147483647 - 1;
    struct Case {
        smiVALUE value;
        std::string line;
    } cases[] = {
        {negative, "2|-2147483648"},
        {Bytes(SNMP_SYNTAX_OCTETS, text), "4|eth0 | uplink"},
        {Bytes(SNMP_SYNTAX_OCTETS, binary), "4x|610a62"},
        {Bytes(SNMP_SYNTAX_OCTETS, empty), "4|"},
        {Bytes(SNMP_SYNTAX_BITS, odd), "4x|0102"},
        {Number(SNMP_SYNTAX_NULL, 0), "5|"},
        {oid, "6|1.3.6.1.4.1.8072"},
        {Bytes(SNMP_SYNTAX_IPADDR, ip), "64|10.0.0.1"},
        {Bytes(SNMP_SYNTAX_IPADDR, odd), "64x|0102"},
        {Number(SNMP_SYNTAX_CNTR32, 4294967295u), "65|4294967295"},
        {Number(SNMP_SYNTAX_GAUGE32, 7), "66|7"},
        {Number(SNMP_SYNTAX_UINT32, 8), "66|8"},
        {Number(SNMP_SYNTAX_TIMETICKS, 123), "67|123"},
        {Bytes(SNMP_SYNTAX_OPAQUE, odd), "68x|0102"},
        {c64, "70|18446744073709551615"},
        {Number(SNMP_SYNTAX_ENDOFMIBVIEW, 0), ""},
    };
    for (const auto &c : cases) EXPECT_EQ(mcore::SnmprecValue(c.value), c.line);

    // Sorted by OID whatever the order of the walk; a name again replaces the first.
    mcore::SnmprecRecording rec;
    // Compared as text, 1.3.6.1.10 would come before 1.3.6.1.9; the expected output has 9 first,
    // so sub-identifiers are compared as numbers.
    smiUINT32 a[] = {1, 3, 6, 1, 10}, b[] = {1, 3, 6, 1, 9}, end[] = {1, 3, 6, 1, 11};
    rec.Add({5, a}, Number(SNMP_SYNTAX_GAUGE32, 1));
    rec.Add({5, b}, Number(SNMP_SYNTAX_GAUGE32, 2));
    rec.Add({5, a}, Number(SNMP_SYNTAX_GAUGE32, 3));
    // The end of the view is no object of the agent. Its value text is empty, and the recording
    // gets no line for it.
    rec.Add({5, end}, Number(SNMP_SYNTAX_ENDOFMIBVIEW, 0));
    EXPECT_EQ(rec.Text(), "1.3.6.1.9|66|2\n1.3.6.1.10|66|3\n");
    std::string error;
    // A file that cannot be opened gives false and an error made of the path and the system's
    // reason.
    EXPECT_FALSE(rec.Write("/nonexistent/dir/x.snmprec", error));
    EXPECT_EQ(error, "cannot write /nonexistent/dir/x.snmprec: No such file or directory");
}

namespace {

// snmpwalk -On of the agent, every line ending in its value; the values
// that move by themselves (counters, gauges, time) cut off after the type.
std::vector<std::string> Walk(int port, const std::string &version, const std::string &community) {
    // The empty MIB list and the nonexistent directories keep MIB files and settings of the
    // machine from changing how values are printed, so two walks differ only where the agents do.
    auto r = testsupport::RunCommand({"snmpwalk", "-" + version, "-c", community, "-On", "-t", "2", "-r", "1", "-m",
                                      "", "-M", "/nonexistent", "127.0.0.1:" + std::to_string(port)},
                                     {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent"});
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // The cut comes after the marker, so the OID and type are still compared: a line ending in
        // "= Counter32: 1234" is kept up to "= Counter32: ".
        for (const char *moving : {"= Timeticks: ", "= Counter32: ", "= Counter64: ", "= Gauge32: "})
            if (size_t at = line.find(moving); at != std::string::npos) line.resize(at + strlen(moving));
        lines.push_back(line);
    }
    return lines;
}

} // namespace

// For each SNMP version, brantle records snmpd to a file, corvagentd serves that file, and
// snmpwalk output of the two agents is compared line by line.
TEST(Record, AWalkOfSnmpdReplayedByCorvagentdWalksTheSame) {
    // What stays put while the test runs: the system group and the
    // interfaces; processes and sockets of the machine come and go.
    testsupport::Snmpd snmpd;
    // The community and the v3 user share one view, so each recording covers the same objects as
    // the walk it is compared with.
    snmpd.extraConfig = "view recview included .1.3.6.1.2.1.1\n"
                        "view recview included .1.3.6.1.2.1.2\n"
                        "view recview included .1.3.6.1.2.1.31\n"
                        "rocommunity recorded 127.0.0.1 -V recview\n"
                        "createUser recorder SHA \"recorder-auth-pass\" AES \"recorder-priv-pass\"\n"
                        "rouser recorder authPriv -V recview\n";
    ASSERT_TRUE(snmpd.start("public"));
    testsupport::TempDir home;
    // The home and XDG directories point into the temporary one, so no settings of the user are
    // read or changed. The community and passphrases must agree with the snmpd configuration
    // above, and offscreen lets the program run without a display.
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + home.path(),
                                    "XDG_CONFIG_HOME=" + home.path(), "XDG_RUNTIME_DIR=" + home.path(),
                                    "BRANTLE_COMMUNITY=recorded", "BRANTLE_V3_AUTH_PASSPHRASE=recorder-auth-pass",
                                    "BRANTLE_V3_PRIV_PASSPHRASE=recorder-priv-pass",
                                    "KXWSNMP_TRAP_PORT=" + std::to_string(testsupport::FreeUdpPort())};
    const std::string agent = "127.0.0.1:" + std::to_string(snmpd.port);
    // The v3 recording is checked with v2c walks on both sides; this works because what was
    // recorded depends on the shared view and not on how it was fetched.
    struct Case {
        std::vector<std::string> args;
        std::string walkVersion; // v1 recordings have no Counter64
    } cases[] = {
        {{"--snmp-version", "1"}, "v1"},
        {{"--snmp-version", "2c"}, "v2c"},
        {{"--snmp-version", "3", "--v3-user", "recorder", "--v3-level", "authPriv", "--v3-auth", "SHA", "--v3-priv",
          "AES-128"},
         "v2c"},
    };
    for (const auto &c : cases) {
        // args[1] is the version number, which also names the recording, so every case must begin
        // with --snmp-version and its value.
        SCOPED_TRACE(c.args[1]);
        const std::string file = home.file("device-" + c.args[1] + ".snmprec");
        std::vector<std::string> argv = {testsupport::BinDir() + "/brantle", "--agent", agent, "--record", file};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testsupport::RunCommand(argv, env);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // Created anew in each round, so that no agent goes on serving the recording of the case
        // before.
        testsupport::Corvagentd replay;
        std::string conf = replay.dir.file("agent.conf");
        testsupport::WriteFile(conf, "read-community public\nsimulate " + file + "\n");
        replay.communityOptions = false;
        ASSERT_TRUE(replay.start({}, {"--config", conf})) << replay.log();
        // snmpd is walked under the community limited to the view; under another one it could show
        // objects the recording never had.
        auto source = Walk(snmpd.port, c.walkVersion, "recorded");
        auto replayed = Walk(replay.port, c.walkVersion, "public");
        // Two walks that both failed would be empty and therefore equal, so a minimum of lines is
        // required as well.
        EXPECT_GT(source.size(), 40u);
        EXPECT_EQ(replayed, source);
    }
    // An agent that does not answer: nothing is written, and the run says so.
    const std::string none = home.file("none.snmprec");
    // The port was only just found free, so no agent is expected to answer there.
    auto r = testsupport::RunCommand({testsupport::BinDir() + "/brantle", "--agent",
                                      "127.0.0.1:" + std::to_string(testsupport::FreeUdpPort()), "--record", none},
                                     env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("brantle: no answer from the agent; nothing recorded\n"), std::string::npos) << r.err;
    // Even an empty file would open, so this shows that none was created at all.
    EXPECT_FALSE(std::ifstream(none).good());
}
