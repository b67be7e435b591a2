// Recorded devices replayed by the agent: snmprec files read with their
// errors placed at file:line, and served read-only to net-snmp's tools.
#include "recording.h"

#include "AgentTestUtil.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

using agenttest::C;
using agenttest::Tool;
using testsupport::Corvagentd;
using testsupport::RunResult;

namespace {

// Arguments of the SNMPv3 user carol. Name, protocols and passphrases must match the v3-user line
// in the configuration of EveryTypeIsServedReadOnlyUnderItsCommunityAndContext, since the tool
// derives its keys from them. An empty context leaves -n out, so the request goes to the default
// context, which is the agent's own.
std::vector<std::string> Carol(const std::string &context) {
    std::vector<std::string> who = {"-v3", "-u", "carol", "-l", "authPriv", "-a", "SHA", "-A", "carols-auth-secret",
                                    "-x", "AES", "-X", "carols-priv-secret"};
    if (!context.empty()) who.insert(who.end(), {"-n", context});
    return who;
}

// One object of every type of the format, and what snmpwalk -On shows.
const char *const kDevice = "# recorded for the tests\n"
                            "1.3.6.1.2.1.1.1.0|4|Lab switch|rev B\r\n"
                            "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.8072.3.2.10\n"
                            "1.3.6.1.2.1.1.3.0|67|500000\n"
                            "1.3.6.1.2.1.2.2.1.6.2|4x|00127962f940\n"
                            "1.3.6.1.2.1.4.22.1.3.2.192.21.54.7|64x|c3dafe61\n"
                            "1.3.6.1.2.1.4.22.1.3.2.192.21.54.8|64|10.0.0.1\n"
                            "1.3.6.1.2.1.31.1.1.1.6.2|70|18446744073709551615\n"
                            "1.3.6.1.4.1.99.1|68x|9f780441200000\n"
                            "1.3.6.1.4.1.99.2|5|\n"
                            "1.3.6.1.4.1.99.3|2|-2147483648\n"
                            "1.3.6.1.4.1.99.4|65|4294967295\n"
                            "1.3.6.1.4.1.99.5|66|7\n"
                            "1.3.6.1.4.1.99.6|129|\n"
                            "1.3.6.1.4.1.99.7|4e|a\\x00b\\n\n";

// What a walk of kDevice gives after Steady. The recording has 14 objects but 13 lines stand here:
// 99.6 has tag 129, which a walk passes over. Hex values are decoded first, so c3dafe61 becomes
// 195.218.254.97. The bar inside "Lab switch|rev B" belongs to the value, because just the first
// two bars of a line divide it, and the carriage return at its end is dropped.
const char *const kDeviceWalk = ".1.3.6.1.2.1.1.1.0 = STRING: \"Lab switch|rev B\"\n"
                                ".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.8072.3.2.10\n"
                                ".1.3.6.1.2.1.1.3.0 = Timeticks: \n"
                                ".1.3.6.1.2.1.2.2.1.6.2 = Hex-STRING: 00 12 79 62 F9 40 \n"
                                ".1.3.6.1.2.1.4.22.1.3.2.192.21.54.7 = IpAddress: 195.218.254.97\n"
                                ".1.3.6.1.2.1.4.22.1.3.2.192.21.54.8 = IpAddress: 10.0.0.1\n"
                                ".1.3.6.1.2.1.31.1.1.1.6.2 = Counter64: 18446744073709551615\n"
                                ".1.3.6.1.4.1.99.1 = Opaque: Float: 10.000000\n"
                                ".1.3.6.1.4.1.99.2 = NULL\n"
                                ".1.3.6.1.4.1.99.3 = INTEGER: -2147483648\n"
                                ".1.3.6.1.4.1.99.4 = Counter32: 4294967295\n"
                                ".1.3.6.1.4.1.99.5 = Gauge32: 7\n"
                                ".1.3.6.1.4.1.99.7 = Hex-STRING: 61 00 62 0A \n";

// The walk's lines with sysUpTime's changing value cut off, the end marker
// of net-snmp's tools left out.
std::string Steady(const std::string &out) {
    // Makes outputs comparable as plain text: the order of the lines is kept and each kept line
    // ends in exactly one newline, even where the tool's last line had none.
    std::istringstream in(out);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (line.find("No more variables") != std::string::npos || line.find("End of MIB") != std::string::npos)
            continue;
        // "Timeticks: " is 11 characters long, so the cut keeps the type and the space after it.
        // This is why the Timeticks line of kDeviceWalk ends in a space.
        if (line.find("= Timeticks: ") != std::string::npos) line.resize(line.find("Timeticks: ") + 11);
        text += line + "\n";
    }
    return text;
}

// Ticks of a Timeticks line: "... = Timeticks: (N) ...".
long Ticks(const std::string &out) {
    // The text searched for is 12 characters long, so the number starts right behind it and stol
    // stops at the closing bracket. Output without such a line, as from a failed request, gives
    // -1, which the range check of the caller then fails.
    size_t at = out.find("Timeticks: (");
    return at == std::string::npos ? -1 : std::stol(out.substr(at + 12));
}

// Writes conf beside the agent's other files and starts the agent on it. Communities come from
// conf here and not from the command line, so ready has to be a community that conf itself grants;
// both callers pass the one of their read-community line. The mode is set before the start because
// conf may hold passphrases.
bool StartWith(Corvagentd &agent, const std::string &conf, const std::string &ready) {
    std::string path = agent.dir.file("agent.conf");
    testsupport::WriteFile(path, conf);
    chmod(path.c_str(), 0600);
    agent.communityOptions = false;
    agent.readCommunity = ready;
    return agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", path});
}

} // namespace

// Runs the parser alone, without an agent. The error text is compared whole, so a change of
// wording in the parser has to be made here too.
TEST(Recording, BadLinesAreRefusedWithFileAndLine) {
    struct Case {
        std::string text, error;
    } cases[] = {
        {"1.3.6.1.2|4|b\n1.3.6.1.1|4|a\n",
         "dev.snmprec:2: OID 1.3.6.1.1 is out of order: line 1 has the later 1.3.6.1.2 (a recording is sorted by OID)"},
        {"1.3.6.1.1|4|a\n\n1.3.6.1.1|4|b\n", "dev.snmprec:3: OID 1.3.6.1.1 is given twice (line 1 has it)"},
        {"1.3.6.1.1|99|a\n", "dev.snmprec:1: unknown tag '99'"},
        {"1.3.6.1.1|4y|a\n", "dev.snmprec:1: unknown tag '4y'"},
        {"1.3.6.1.1|4:numeric|a\n", "dev.snmprec:1: variation modules are not supported (tag '4:numeric')"},
        {"1.3.6.1.1|4x|0g\n", "dev.snmprec:1: bad hex value '0g'"},
        {"1.3.6.1.1|4x|abc\n", "dev.snmprec:1: bad hex value 'abc'"},
        {"1.3.6.1.1|2|2147483648\n", "dev.snmprec:1: value '2147483648' does not fit Integer32 (-2147483648 to 2147483647)"},
        {"1.3.6.1.1|65|4294967296\n", "dev.snmprec:1: value '4294967296' does not fit Counter32 (0 to 4294967295)"},
        {"1.3.6.1.1|70|18446744073709551616\n",
         "dev.snmprec:1: value '18446744073709551616' does not fit Counter64 (0 to 18446744073709551615)"},
        {"1.3.6.1.1|67|-1\n", "dev.snmprec:1: value '-1' does not fit TimeTicks (0 to 4294967295)"},
        {"1.3.6.1.1|70x|00\n", "dev.snmprec:1: Counter64 takes a plain value, not 'x'"},
        {"1.3.6.1.1|64|10.0.0.256\n", "dev.snmprec:1: bad IpAddress value '10.0.0.256'"},
        {"1.3.6.1.1|64x|0a0000\n", "dev.snmprec:1: an IpAddress has 4 bytes, not 3"},
        {"1.3.6.1.1|6|1.3.4294967296\n", "dev.snmprec:1: bad OBJECT IDENTIFIER value '1.3.4294967296'"},
        {"1.3.6.1.4294967296|4|a\n", "dev.snmprec:1: bad OID '1.3.6.1.4294967296'"},
        {"5.3.6|4|a\n", "dev.snmprec:1: bad OID '5.3.6'"},
        {"1.3.6.1.1|4e|a\\q\n", "dev.snmprec:1: bad escape in value 'a\\q'"},
        {"1.3.6.1.1 4 a\n", "dev.snmprec:1: expected OID|TAG|VALUE"},
        {"1.3.6.1.1|4x|" + std::string(2 * 61441, 'a') + "\n",
         "dev.snmprec:1: value of 61441 bytes is longer than 61440"},
    };
    // Recording and error are new in each round, so nothing left by an earlier case can make a
    // later one pass.
    for (const auto &c : cases) {
        cva::Recording rec;
        std::string error;
        EXPECT_FALSE(cva::ParseRecording(c.text, "dev.snmprec", rec, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    cva::Recording rec;
    std::string error;
    ASSERT_TRUE(cva::ParseRecording(kDevice, "dev.snmprec", rec, error)) << error;
    // Of the 15 lines of kDevice the comment line gives no object. The line with tag 129 does
    // count, although a walk does not show it.
    EXPECT_EQ(rec.objects.size(), 14u);
    // sysUpTime.0 is the third object, so 2 is its position counted from zero. Positions count
    // objects and not lines of the file.
    EXPECT_EQ(rec.upTime, 2);
}

// One agent serves two recordings beside its own objects, and the community, or the SNMPv3 context
// of the same name, chooses which of them answers. The requests run against the same process, so
// the later ones also show that the earlier ones, the refused sets among them, left it working.
TEST(Simulate, EveryTypeIsServedReadOnlyUnderItsCommunityAndContext) {
    Corvagentd agent;
    testsupport::WriteFile(agent.dir.file("device.snmprec"), kDevice);
    // A second device with enough objects that GetBulk answers must be cut.
    std::string big;
    for (int i = 1; i <= 400; ++i) big += "1.3.6.1.4.1.77." + std::to_string(i) + "|4|object number " + std::to_string(i) + "\n";
    testsupport::WriteFile(agent.dir.file("big.snmprec"), big);
    // The first recording is named relative to the folder of agent.conf and the second by its full
    // path; both must be found. The 484 bytes are far too few for 100 repetitions from
    // big.snmprec, so its bulk answers have to be cut.
    ASSERT_TRUE(StartWith(agent,
                          "read-community public\n"
                          "max-message-size 484\n"
                          "simulate device.snmprec community lab\n"
                          "simulate " + agent.dir.file("big.snmprec") + " community big\n"
                          "v3-user carol SHA carols-auth-secret AES carols-priv-secret read\n",
                          "public"))
        << agent.log();
    auto walk = Tool(agent, "snmpwalk", C("v2c", "lab"), {".1"});
    EXPECT_EQ(walk.exitCode, 0) << walk.err;
    EXPECT_EQ(Steady(walk.out), kDeviceWalk);
    // GetBulk, SNMPv3 with the community as context: the same objects.
    for (const auto &who : {C("v2c", "lab"), Carol("lab")}) {
        // The device has fewer objects than the 50 repetitions asked for, so the answer also runs
        // into the end of the recording. Steady removes the tool's note about that.
        auto bulk = Tool(agent, "snmpbulkwalk", who, {"-Cr50", ".1"});
        EXPECT_EQ(Steady(bulk.out), kDeviceWalk) << bulk.err;
    }
    // SNMPv1 has no Counter64: the walk goes past it.
    auto v1 = Tool(agent, "snmpwalk", C("v1", "lab"), {".1"});
    // Missing the Counter64 is not enough, as a walk that broke off there would pass too. The
    // object 99.7 comes after it in the order and must therefore still appear.
    EXPECT_EQ(v1.out.find("Counter64"), std::string::npos) << v1.out;
    EXPECT_NE(v1.out.find(".1.3.6.1.4.1.99.7 = Hex-STRING"), std::string::npos) << v1.out;
    // Answers cut to the message size keep every object, in order.
    auto bigWalk = Tool(agent, "snmpwalk", C("v2c", "big"), {".1"});
    auto bigBulk = Tool(agent, "snmpbulkwalk", C("v2c", "big"), {"-Cr100", ".1"});
    // 400 objects and the tool's one closing line make 401. The bulk walk is then compared with
    // this complete list, so an object lost or repeated where an answer was cut would show.
    EXPECT_EQ(std::count(bigWalk.out.begin(), bigWalk.out.end(), '\n'), 401);
    EXPECT_EQ(Steady(bigBulk.out), Steady(bigWalk.out)) << bigBulk.err;
    // Get: recorded exceptions and missing instances.
    auto get = Tool(agent, "snmpget", C("v2c", "lab"), {"1.3.6.1.4.1.99.6", "1.3.6.1.4.1.99.8", "1.3.6.1.4.1.98.1"});
    EXPECT_EQ(get.out, ".1.3.6.1.4.1.99.6 = No Such Instance currently exists at this OID\n"
                       ".1.3.6.1.4.1.99.8 = No Such Instance currently exists at this OID\n"
                       ".1.3.6.1.4.1.98.1 = No Such Object available on this agent at this OID\n");
    // Sets are refused, whatever the version.
    struct SetCase {
        std::vector<std::string> who;
        // SNMPv1 has no notWritable status, so the same refusal reaches its manager as noSuchName.
        std::string error;
    } sets[] = {{C("v2c", "lab"), "notWritable"}, {C("v1", "lab"), "noSuchName"}, {Carol("lab"), "notWritable"}};
    for (const auto &s : sets) {
        auto set = Tool(agent, "snmpset", s.who, {"1.3.6.1.4.1.99.5", "u", "9"});
        EXPECT_NE(set.exitCode, 0);
        EXPECT_NE(set.err.find(s.error), std::string::npos) << set.err;
    }
    // The recorded 7 is still served, so the sets that asked for 9 changed nothing behind their
    // error.
    EXPECT_NE(Tool(agent, "snmpget", C("v2c", "lab"), {"1.3.6.1.4.1.99.5"}).out.find("Gauge32: 7"), std::string::npos);
    // The agent's own community and context still see the agent itself; an
    // unknown context is still reported.
    auto own = Tool(agent, "snmpwalk", C("v2c", "public"), {"1.3.6.1.2.1.1.1"});
    EXPECT_NE(own.out.find("Corvane SNMP Agent"), std::string::npos) << own.out;
    auto ownV3 = Tool(agent, "snmpget", Carol(""), {"1.3.6.1.2.1.1.1.0"});
    EXPECT_NE(ownV3.out.find("Corvane SNMP Agent"), std::string::npos) << ownV3.out << ownV3.err;
    auto unknown = Tool(agent, "snmpget", Carol("nowhere"), {"1.3.6.1.2.1.1.1.0"});
    EXPECT_NE(unknown.exitCode, 0);
    // The community "other" stands in no line of the configuration and so belongs to neither a
    // recording nor the agent.
    EXPECT_NE(Tool(agent, "snmpget", C("v2c", "other"), {"1.3.6.1.2.1.1.1.0"}).exitCode, 0);
}

// Without a community the recording answers under the agent's own read community, so a walk as
// public shows the device and none of the agent's objects.
TEST(Simulate, OneRecordingWithoutCommunityStandsInForTheAgent) {
    Corvagentd agent;
    testsupport::WriteFile(agent.dir.file("device.snmprec"), kDevice);
    ASSERT_TRUE(StartWith(agent, "read-community public\nsimulate device.snmprec\n", "public")) << agent.log();
    auto walk = Tool(agent, "snmpwalk", C("v2c", "public"), {".1"});
    EXPECT_EQ(Steady(walk.out), kDeviceWalk);
    // sysUpTime goes on from the recorded value.
    long first = Ticks(Tool(agent, "snmpget", C("v2c", "public"), {"1.3.6.1.2.1.1.3.0"}).out);
    // 300 ms are 30 ticks of a hundredth of a second. The check below asks for 20, which leaves
    // room for rounding, yet a value that stands still would fail.
    usleep(300 * 1000);
    long second = Ticks(Tool(agent, "snmpget", C("v2c", "public"), {"1.3.6.1.2.1.1.3.0"}).out);
    EXPECT_GE(first, 500000);
    // 1000 ticks allow ten seconds between the start of the agent and the first read. The value is
    // the recorded 500000 plus the time the agent has run.
    EXPECT_LT(first, 500000 + 1000);
    EXPECT_GE(second, first + 20);
}

// A recording that cannot be served must end the start instead of leaving the agent running
// without it.
TEST(Simulate, BadSetupsStopTheStartWithFileAndLine) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("good.snmprec"), "1.3.6.1.2.1.1.3.0|67|1\n");
    testsupport::WriteFile(dir.file("bad.snmprec"), "1.3.6.1.2.1.1.3.0|67|1\n1.3.6.1.2.1.1.1.0|4|x\n");
    std::string conf = dir.file("agent.conf");
    // Errors are placed at the configuration line that brought the recording in. A fault inside
    // the recording adds its own place behind that, as in agent.conf:1: bad.snmprec:2:, and a
    // conflict of two lines is reported at the second and names the first.
    struct Case {
        std::string lines, error;
    } cases[] = {
        {"simulate bad.snmprec\n", conf + ":1: " + dir.file("bad.snmprec") +
                                       ":2: OID 1.3.6.1.2.1.1.1.0 is out of order: line 1 has the later "
                                       "1.3.6.1.2.1.1.3.0 (a recording is sorted by OID)"},
        {"simulate missing.snmprec\n",
         conf + ":1: cannot read recording " + dir.file("missing.snmprec") + ": No such file or directory"},
        {"simulate good.snmprec\nsimulate good.snmprec\n",
         conf + ":2: only one recording may go without a community (" + conf + ":1 has one)"},
        {"simulate good.snmprec community a\nsimulate good.snmprec community a\n",
         conf + ":2: the community of this recording is taken by " + conf + ":1"},
        {"read-community lab\nsimulate good.snmprec community lab\n",
         conf + ":2: the community of this recording is also a read or write community"},
        {"simulate good.snmprec lab\n", conf + ":1: simulate takes FILE [community NAME]"},
    };
    for (const auto &c : cases) {
        // The same file is written anew for each case, so line numbers start at 1 again.
        testsupport::WriteFile(conf, c.lines);
        chmod(conf.c_str(), 0600);
        // Port, control socket and state journal are free or in the test's folder, so that the bad
        // setup is the one reason left for the start to fail.
        auto r = testsupport::RunCommand({testsupport::BinDir() + "/corvagentd", "--foreground", "--config", conf,
                                          "--listen", "127.0.0.1:" + std::to_string(testsupport::FreeUdpPort()),
                                          "--control", dir.file("c.sock"), "--state", dir.file("s.journal")});
        EXPECT_EQ(r.exitCode, 2) << c.lines;
        // The whole error output is compared: one line, with nothing before or after it.
        EXPECT_EQ(r.err, "corvagentd: " + c.error + "\n");
    }
}
