// Who may do what over SNMP: views, communities limited to sources, the
// configuration's words, a bounded GetBulk, and secrets kept out of the
// process's memory, its argument list and its log. Against net-snmp's tools.
#include "AgentTestUtil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace agenttest;
using testsupport::Corvagentd;
using testsupport::RunResult;

namespace {

// Written with the leading dot that -On prints, so the same string serves as an argument to the
// tools and as the text to look for in their output.
const std::string kSysContact0 = ".1.3.6.1.2.1.1.4.0";
const std::string kSysName0 = ".1.3.6.1.2.1.1.5.0";
const std::string kSysLocation0 = ".1.3.6.1.2.1.1.6.0";

// Has to agree with the v3-user line for alice in the configuration under test; the name,
// protocols and passphrases are repeated there by hand.
std::vector<std::string> Alice() {
    return {"-v3", "-u", "alice", "-l", "authPriv", "-a", "SHA-256", "-A", "alices-auth-secret", "-x", "AES-256",
            "-X", "alices-priv-secret"};
}

// Counts the lines that begin with an OID, so the further lines of a text that spans several are
// not counted. A walk that runs off the end prints a last OID with "No more variables", which is
// no object and is left out.
size_t Objects(const std::string &out) {
    size_t n = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(".1.3.6", 0) == 0 && line.find("No more variables") == std::string::npos) ++n;
    return n;
}

// Objects of the system group for a view that holds all of it: what 'public'
// (which only lacks sysContact) sees, and sysContact.
size_t SystemGroupObjects(const Corvagentd &a) {
    // The 1 added is sysContact, so this holds just for an agent started with kViews, where
    // 'public' has the view nocontact. With a configuration that shows sysContact to 'public' the
    // result would be one too high.
    return Objects(Tool(a, "snmpbulkwalk", C("v2c", "public"), {"1.3.6.1.2.1.1"}).out) + 1;
}

// Whether every object of a walk's output is under prefix.
bool OnlyUnder(const std::string &out, const std::string &prefix) {
    // The prefix should end in a dot: ".1.3.6.1.2.1.1" without one would also accept objects under
    // .1.3.6.1.2.1.10. Output without any object gives true, so callers check the count as well.
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(".1.3.6", 0) == 0 && line.rfind(prefix, 0) != 0) return false;
    return true;
}

// An agent whose communities and users come from the given configuration;
// start() waits with community `ready`.
bool StartWith(Corvagentd &agent, const std::string &conf, const std::string &ready = "public") {
    // The file lives in the agent's own folder, so several agents can run with different
    // configurations at the same time.
    std::string path = agent.dir.file("agent.conf");
    testsupport::WriteFile(path, conf);
    // The file holds communities and passphrases, so it is made readable for its owner alone
    // before the agent opens it.
    chmod(path.c_str(), 0600);
    // Keeps the harness from adding its own communities on the command line; what the agent
    // accepts then comes from the file.
    agent.communityOptions = false;
    // This community must be one the configuration lets read from the address the harness asks
    // from, or the wait in start() cannot succeed.
    agent.readCommunity = ready;
    return agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", path});
}

// The mask fe:80 is 1111 1110 1000 0000, one bit for each arc from the left. Arcs 1 to 7 and arc 9
// must match and arc 8 may be anything, so 1.3.6.1.2.1.1.X.0 is included for any X. The excluded
// 1.3.6.1.2.1.1.5.0 has 9 arcs too, and being the larger one it wins for sysName. The community
// 'near' stands on two lines, so its view depends on where the request comes from.
const char *const kViews = "view nocontact included 1.3.6.1\n"
                           "view nocontact excluded 1.3.6.1.2.1.1.4\n"
                           // Every system scalar but sysName: the masked family matches sysX.0 for any X; on
                           // the tie of two subtrees of one length the larger one decides.
                           "view masked included 1.3.6.1.2.1.1.1.0 fe:80\n"
                           "view masked excluded 1.3.6.1.2.1.1.5.0\n"
                           "view sysonly included 1.3.6.1.2.1.1\n"
                           "read-community public view nocontact\n"
                           "read-community masked view masked\n"
                           "read-community near from 127.0.0.2 view sysonly\n"
                           "read-community near from 10.0.0.0/8 from 127.0.0.1 view masked\n"
                           "write-community private view sysonly write-view nocontact\n"
                           "v3-user alice SHA-256 alices-auth-secret AES-256 alices-priv-secret write view sysonly "
                           "write-view nocontact\n";

TEST(AgentAccess, ViewsHideObjectsFromGetWalkAndBulk) {
    Corvagentd agent;
    ASSERT_TRUE(StartWith(agent, kViews)) << agent.log();
    // Get: outside the view the object is not there.
    auto v2 = Tool(agent, "snmpget", C("v2c", "public"), {kSysContact0, kSysName0});
    // SNMPv2c marks the hidden binding alone and still answers the other one in the same response.
    EXPECT_NE(v2.out.find(kSysContact0 + " = No Such Object"), std::string::npos) << v2.out << v2.err;
    EXPECT_NE(v2.out.find(kSysName0 + " = STRING"), std::string::npos) << v2.out;
    // SNMPv1 has no such mark for a single binding, so the whole request fails and the tool
    // reports it on its error output.
    auto v1 = Tool(agent, "snmpget", C("v1", "public"), {kSysContact0});
    EXPECT_NE(v1.err.find("noSuchName"), std::string::npos) << v1.out << v1.err;
    // Walks and GetBulk go past it; the mask and the tie decide as RFC 3415 says.
    struct Case {
        std::string tool, version, community;
        std::vector<std::string> missing, present;
    } cases[] = {
        {"snmpwalk", "v1", "public", {kSysContact0}, {kSysName0, kSysLocation0}},
        {"snmpwalk", "v2c", "public", {kSysContact0}, {kSysName0, kSysLocation0}},
        {"snmpbulkwalk", "v2c", "public", {kSysContact0}, {kSysName0, kSysLocation0}},
        {"snmpbulkwalk", "v2c", "masked", {kSysName0}, {kSysContact0, kSysLocation0}},
    };
    // Each walk has to end normally and step over the hidden object to the ones behind it. The "
    // =" after the OID ties the match to a line for that very object.
    for (const auto &c : cases) {
        auto r = Tool(agent, c.tool, C(c.version, c.community), {"1.3.6.1.2.1.1"});
        EXPECT_EQ(r.exitCode, 0) << c.tool << " " << c.community << ": " << r.err;
        for (const auto &o : c.missing) EXPECT_EQ(r.out.find(o + " ="), std::string::npos) << c.community << r.out;
        for (const auto &o : c.present) EXPECT_NE(r.out.find(o + " ="), std::string::npos) << c.community << r.out;
    }
    // Past the view's last object the walk ends (v2c: endOfMibView).
    // The masked view: sysX.0 for every X but sysName (sysORLastChange.0 included).
    auto all = Tool(agent, "snmpbulkwalk", C("v2c", "masked"), {"1.3.6"});
    // The system scalars have X from 1 to 8; without sysName, which is 5, that leaves 7.
    EXPECT_EQ(Objects(all.out), 7u) << all.out;
    // Alice reads through sysonly, which includes sysContact, so she sees one object more than
    // 'public' does in this group, and nothing outside it although the walk starts at 1.3.6.
    auto v3 = Tool(agent, "snmpbulkwalk", Alice(), {"1.3.6"});
    EXPECT_EQ(v3.exitCode, 0) << v3.err;
    EXPECT_EQ(Objects(v3.out), SystemGroupObjects(agent)) << v3.out;
    EXPECT_TRUE(OnlyUnder(v3.out, ".1.3.6.1.2.1.1.")) << v3.out;
}

// sysContact lies inside the read view of 'private' and alice but outside their write view. The
// same community can therefore read the value before and after, while the set is refused.
TEST(AgentAccess, SetOutsideTheWriteViewIsRefusedAndChangesNothing) {
    Corvagentd agent;
    ASSERT_TRUE(StartWith(agent, kViews)) << agent.log();
    // -Oqv prints the bare value, so the two outputs can be compared as they are.
    auto get = [&] { return Tool(agent, "snmpget", C("v2c", "private"), {"-Oqv", kSysContact0}).out; };
    std::string before = get();
    struct Case {
        std::vector<std::string> who;
        std::string error;
    } cases[] = {
        {C("v2c", "private"), "noAccess"},
        {C("v1", "private"), "noSuchName"},
        {Alice(), "noAccess"},
    };
    for (const auto &c : cases) {
        // The allowed binding first: nothing of the request is made.
        auto r = Tool(agent, "snmpset", c.who, {kSysLocation0, "s", "changed", kSysContact0, "s", "changed"});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // The error index has to point to the second binding, the one that is not allowed, and not
        // to the first.
        EXPECT_NE(r.err.find("Failed object: " + kSysContact0), std::string::npos) << r.err;
    }
    EXPECT_EQ(get(), before);
    auto loc = Tool(agent, "snmpget", C("v2c", "private"), {"-Oqv", kSysLocation0});
    // sysLocation came first and was allowed, so finding "changed" here would mean that a refused
    // request had been carried out in part.
    EXPECT_EQ(loc.out.find("changed"), std::string::npos) << loc.out;
    // Inside it, a set works.
    auto ok = Tool(agent, "snmpset", Alice(), {kSysLocation0, "s", "Rack 9"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
}

// The same community is sent from two addresses and must get two different views. After that an
// unknown community is tried from two sources, and the log is checked for the summary and for what
// it must not contain.
TEST(AgentAccess, CommunitiesFromSourcesTheyAreNotAllowedFromAreRefusedAndLogged) {
    Corvagentd agent;
    ASSERT_TRUE(StartWith(agent, kViews)) << agent.log();
    // From 127.0.0.2 'near' reads the system group; from 127.0.0.1 the masked view.
    auto from2 = Tool(agent, "snmpbulkwalk", C("v2c", "near"), {"1.3.6.1.2.1.1"}, "127.0.0.2");
    EXPECT_EQ(Objects(from2.out), SystemGroupObjects(agent)) << from2.out << from2.err;
    auto from1 = Tool(agent, "snmpbulkwalk", C("v2c", "near"), {"1.3.6.1.2.1.1"}, "127.0.0.1");
    EXPECT_EQ(Objects(from1.out), 7u) << from1.out << from1.err;
    // 'private' (any source) and 'public' too; 'masked' is not known at all.
    EXPECT_EQ(Tool(agent, "snmpget", C("v2c", "private"), {kSysName0}, "127.0.0.2").exitCode, 0);
    for (const auto &src : {"127.0.0.2", "127.0.0.3"}) {
        auto r = Tool(agent, "snmpget", C("v2c", "guess"), {kSysName0}, src);
        EXPECT_NE(r.err.find("Timeout"), std::string::npos) << r.err;
    }
    std::string log = agent.log();
    EXPECT_NE(log.find("SNMP requests refused: 1 with an unknown community or from a source it is not allowed "
                       "(from 127.0.0.2); 0 SNMPv3"),
              std::string::npos)
        << log;
    // Neither the configured communities nor the one that was tried may be logged. The search is
    // for plain words, so a new log message that happens to contain "near" or "public" would fail
    // here too.
    for (const char *secret : {"guess", "near", "public", "private"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

TEST(AgentAccess, ARefusedSourceIsNoAnswer) {
    Corvagentd agent;
    // 'public' has no source limit, so the harness can wait with it; 'local' is then the one
    // community that depends on the address.
    ASSERT_TRUE(StartWith(agent, "read-community public\nread-community local from 127.0.0.2\n")) << agent.log();
    EXPECT_EQ(Tool(agent, "snmpget", C("v2c", "local"), {kSysName0}, "127.0.0.2").exitCode, 0);
    // The community exists, but the sender gets a timeout instead of an error, just as with an
    // unknown one.
    auto r = Tool(agent, "snmpget", C("v1", "local"), {kSysName0}, "127.0.0.1");
    EXPECT_NE(r.err.find("Timeout"), std::string::npos) << r.out << r.err;
}

// Each line alone in a file: its error, naming the file and line.
TEST(AgentConfig, LinesThatChangedMeaningOrAreWrongStopTheStartWithTheirForm) {
    // Several values sit right at a limit: 65508 is one more than the accepted 65507, and 257
    // characters are one more than 256. The mask ff:ff has 16 bits for a subtree of 4 arcs, for
    // which one octet is enough, while kViews needs two octets for 9 arcs.
    struct Case {
        std::string line, error;
    } cases[] = {
        {"read-community public 127.0.0.1", ":2: a source is written with 'from': read-community COMMUNITY from 127.0.0.1"},
        {"read-community my secret",
         ":2: read-community takes one community; one with blanks or '#' is written in double quotes: "
         "read-community \"COMMUNITY WITH BLANKS\""},
        {"write-community abc#def", ":2: a '#' inside a value: write the value in double quotes, or put a blank before "
                                    "the comment"},
        {"read-community \"abc", ":2: a quoted value is not closed"},
        {"read-community public view nosuch", ":2: unknown view 'nosuch'"},
        {"v3-user u SHA pass-word-1 none none read view nosuch", ":2: unknown view 'nosuch'"},
        {"v3-user u SHA pass-word-1 none none write authPriv",
         ":2: unexpected 'authPriv'; the line is v3-user NAME ... write [view VIEW] [write-view VIEW]"},
        {"view v included 1.3.6.1 zz", ":2: view v: the mask 'zz' is no hex octets (like ff or ff:a0)"},
        {"view v included 1.3.6.1 fff", ":2: view v: the mask 'fff' is no hex octets"},
        {"view v included 1.3.6.1 ff:ff", ":2: view v: the mask 'ff:ff' reaches past the subtree's 4 arcs"},
        {"view v included iso.3", ":2: view v: 'iso.3' is no numeric OID"},
        {"view v maybe 1.3", ":2: the line is view NAME included|excluded SUBTREE [MASK]"},
        {"read-community public from 10.0.0.0/33", ":2: '10.0.0.0/33' is no ADDRESS or ADDRESS/PREFIX"},
        {"state /tmp/a b", ":2: 'state' takes one value; one with blanks is written in double quotes: state \"/tmp/a b\""},
        {"max-repetitions 0", "max-repetitions must be a number from 1 to 100000, not '0'"},
        {"max-message-size 65508", "max-message-size must be a number of bytes from 484 to 65507, not '65508'"},
        {"read-community " + std::string(257, 'c'), ":2: a community has at most 256 characters"},
        {"notify 127.0.0.1 trap v2c a secret", ":2: notify needs ADDRESS[:PORT] trap|inform v1|v2c COMMUNITY"},
        {"notify 127.0.0.1 trap v2c abc#def", ":2: a '#' inside a value"},
    };
    // Never started; it lends its folder and its socket and state paths to the runs below.
    Corvagentd agent;
    for (const auto &c : cases) {
        std::string conf = agent.dir.file("bad.conf");
        testsupport::WriteFile(conf, "# one line\n" + c.line + "\n");
        // Runs to its end in the foreground, so the exit code and the error output are those of
        // the agent itself.
        auto r = testsupport::RunCommand({testsupport::BinDir() + "/corvagentd", "--foreground", "--config", conf,
                                          "--control", agent.socketPath, "--state", agent.statePath});
        EXPECT_EQ(r.exitCode, 2) << c.line << ": " << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.line << "\n" << r.err;
        // One newline means one message: the start stops at the first error and prints nothing
        // after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // These words occur as communities or passphrases in the tested lines, so an error may
        // explain the form of a line but not repeat such a value.
        for (const char *secret : {"pass-word-1", "secret", "abc"}) EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
}

// The example lines of docs/agent.md and what today's lines keep meaning.
TEST(AgentConfig, CommentsQuotesAndTextsMeanWhatTheySay) {
    Corvagentd agent;
    // The wait itself uses the quoted community, so the agent only counts as started if blanks and
    // '#' inside the quotes were kept.
    ASSERT_TRUE(StartWith(agent,
                          "read-community \"a b#c\"   # quoted: blanks and '#'\n"
                          "write-community w\n"
                          "sys-location Rack 4   # a text keeps its blanks, not the comment\n"
                          "sys-contact \"ops # team\"\n"
                          "v3-user alice SHA-256 alices-auth-secret AES-256 alices-priv-secret write   # authPriv\n"
                          "v3-user bob SHA bobs-auth-secret none none read                             # authNoPriv\n"
                          "v3-user carol none none none none read                                      # noAuthNoPriv\n",
                          "a b#c"))
        << agent.log();
    auto r = Tool(agent, "snmpget", C("v2c", "a b#c"), {"-Oqv", kSysLocation0, kSysContact0});
    // The quotes in this output come from the tool, which prints them around both texts, although
    // sys-location was written without any. The comparison is exact, so a trailing blank or a
    // piece of the comment would show.
    EXPECT_EQ(r.out, "\"Rack 4\"\n\"ops # team\"\n") << r.err;
    EXPECT_EQ(Tool(agent, "snmpget", Alice(), {kSysName0}).exitCode, 0);
    EXPECT_EQ(Tool(agent, "snmpget", {"-v3", "-u", "carol", "-l", "noAuthNoPriv"}, {kSysName0}).exitCode, 0);
    // The comment is no part of the community.
    EXPECT_NE(Tool(agent, "snmpget", C("v2c", "a b#c\"   # quoted: blanks and '#'"), {kSysName0}).exitCode, 0);
}

// The sample configuration with every commented example line switched on,
// and each agent configuration of corvagentd.conf(5), start the agent.
// The system's paths move to the test's folder and network targets to
// loopback; the command line's listen, control and state win over the files'.
TEST(AgentConfig, TheSampleAndTheManPagesExamplesStartTheAgent) {
    const std::string source = KX_SOURCE_DIR;
    std::vector<std::pair<std::string, std::string>> configs; // where, text
    {
        std::istringstream in(testsupport::ReadFile(source + "/platform/corvagent/etc/corvagentd.conf"));
        // A '#' directly before a lower-case word marks an example line, and "# name number" marks
        // a setting; both are switched on by dropping the mark. The whole line has to match, so
        // ordinary prose after "# " stays a comment.
        const std::regex example("#([a-z][a-z0-9-]* .*)"), setting("# ([a-z-]+ [0-9]+)");
        std::string text;
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            text += (std::regex_match(line, m, example) || std::regex_match(line, m, setting) ? m[1].str() : line) + "\n";
        configs.emplace_back("the sample", text);
    }
    {
        std::string man = testsupport::ReadFile(source + "/docs/man/corvagentd.conf.5");
        // Takes each example block of the man page, from .EX to the next .EE, as a configuration
        // of its own.
        for (size_t at = man.find("\n.EX\n"); at != std::string::npos; at = man.find("\n.EX\n", at + 1)) {
            size_t end = man.find("\n.EE", at);
            // The marker "\n.EX\n" is 5 characters long, so the text starts at at + 5. With at =
            // 10 and end = 50 the length is 36, positions 15 to 50, which includes the last
            // newline.
            std::string block = man.substr(at + 5, end - at - 4);
            // The man page writes a hyphen as a backslash and a '-'; removing the backslash gives
            // what a user would type.
            for (size_t d = block.find("\\-"); d != std::string::npos; d = block.find("\\-", d)) block.erase(d, 1);
            // The name under which a failure is reported holds the line of .EX: the newlines
            // before at, plus 2, because the one at at is not counted and lines start from 1.
            if (block.find("agentXSocket") == std::string::npos) // snmpd's own file
                configs.emplace_back("corvagentd.conf(5) at " + std::to_string(std::count(man.begin(), man.begin() + long(at), '\n') + 2), block);
        }
    }
    // The sample and at least five blocks; if the man page's markup changed and the search found
    // nothing, the loop below would pass without testing much.
    ASSERT_GE(configs.size(), 6u);
    const std::string sink = std::to_string(testsupport::FreeUdpPort());
    // The group the test runs as exists on any machine that passes the check below, unlike the
    // group named in the example.
    const group *own = getgrgid(getgid());
    ASSERT_TRUE(own);
    // Some search texts end in a blank so that they match an address only where it stands
    // complete, without a port or further digits. DIR is filled in later, because each agent has a
    // folder of its own.
    const std::pair<std::string, std::string> moves[] = {
        {"/run/corvagent/", "DIR/"},
        {"/var/lib/corvagent/", "DIR/"},
        {"192.0.2.10 ", "127.0.0.1:" + sink + " "},
        {"[2001:db8::10]:162", "[::1]:" + sink},
        {"127.0.0.1:162 ", "127.0.0.1:" + sink + " "},
        {"127.0.0.1:705", "127.0.0.1:" + std::to_string(testsupport::FreeTcpPort())},
        {"agentx-socket-group snmp", std::string("agentx-socket-group ") + own->gr_name},
    };
    for (auto &[where, text] : configs) {
        Corvagentd agent;
        for (const auto &[from, to] : moves) {
            std::string into = to;
            if (size_t d = into.find("DIR"); d != std::string::npos) into.replace(d, 3, agent.dir.path());
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + into.size()))
                text.replace(at, from.size(), into);
        }
        std::string conf = agent.dir.file("agent.conf");
        testsupport::WriteFile(conf, text);
        // The sample's simulate line replays a recording of its own.
        testsupport::WriteFile(agent.dir.file("switch-7.snmprec"), "1.3.6.1.2.1.1.1.0|4|lab switch\n");
        chmod(conf.c_str(), 0600);
        EXPECT_TRUE(agent.start({}, {"--config", conf})) << where << ":\n" << text << agent.log();
    }
}

// A GetBulk of 46 bytes asking for 2^31-1 repetitions.
std::string BulkRequest() {
    // The lengths are fixed by hand: 0x2c is 44, plus 2 bytes of header makes 46. Another
    // community or OID would change the outer length and those of the parts around it. The four
    // bytes 7f ff ff ff are the repetitions, and the name asked for is 1.3.6.1.2.1.1.1.0.
    const unsigned char msg[] = {0x30, 0x2c, 0x02, 0x01, 0x01, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',
                                 'c',  0xa5, 0x1f, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78, 0x02, 0x01, 0x00,
                                 0x02, 0x04, 0x7f, 0xff, 0xff, 0xff, 0x30, 0x0e, 0x30, 0x0c, 0x06, 0x08,
                                 0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};
    return std::string(reinterpret_cast<const char *>(msg), sizeof msg);
}

// Sends one datagram and gives the size of the answer, or 0 if none comes within 2 seconds. The
// buffer is larger than any UDP payload, so a large answer is not cut and its size is the true
// one.
size_t AnswerSize(int port, const std::string &request) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    close(fd);
    return n < 0 ? 0 : size_t(n);
}

TEST(AgentBulk, AnAnswerIsBoundedByTheMessageSizeAndTheRepetitions) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    Client client(agent);
    // The rows provide enough objects for the answer to reach the limit instead of ending with the
    // last object.
    for (uint32_t i = 1; i <= 80; ++i) ASSERT_NE(client.addRow(i), 0u);
    ASSERT_EQ(BulkRequest().size(), 46u);
    size_t answer = AnswerSize(agent.port, BulkRequest());
    // The lower bound shows that the answer is filled with objects; an error or a missing answer
    // would also be below 1472.
    EXPECT_GT(answer, 400u);
    EXPECT_LE(answer, 1472u);
    // With room for more, the repetitions are capped at 100.
    Corvagentd big;
    std::string conf = big.dir.file("agent.conf");
    testsupport::WriteFile(conf, "max-message-size 65507\n");
    ASSERT_TRUE(big.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf})) << big.log();
    // The first client is still alive, so the library is not initialized again; this connection
    // goes to the second agent because the constructor calls useInThisProcess() before connecting.
    Client bigClient(big);
    for (uint32_t i = 1; i <= 80; ++i) ASSERT_NE(bigClient.addRow(i), 0u);
    // One name with 1000 repetitions asked for gives one object for each repetition, so 100
    // objects show the cap itself.
    auto r = Tool(big, "snmpbulkget", C("v2c", "public"), {"-Cr1000", "1.3.6.1"});
    EXPECT_EQ(Objects(r.out), 100u) << r.err;
    // The same 46 bytes now bring more than 1472, so the bound on the first agent came from its
    // message size.
    EXPECT_GT(AnswerSize(big.port, BulkRequest()), 1472u);
}

// Every readable mapping of the process, as it is now.
std::string Memory(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    std::string all;
    for (std::string line; std::getline(maps, line);) {
        unsigned long from = 0, to = 0;
        char perms[5] = "";
        // A line like "00400000-00452000 r-xp" gives a part of 0x52000 bytes, 335872. The four
        // characters of the permissions and the closing zero fill perms exactly.
        if (sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r') continue;
        std::string part(to - from, '\0');
        ssize_t n = pread(mem, part.data(), part.size(), off_t(from));
        // Some mappings are listed as readable but fail when read this way; they are skipped, and
        // of a short read just the bytes that arrived are kept.
        if (n > 0) all.append(part, 0, size_t(n));
    }
    close(mem);
    return all;
}

TEST(AgentSecrets, NoPassphraseOrWriteCommunityStaysInMemoryOrShowsInPs) {
    Corvagentd agent;
    // Long (on the heap) and short (within a string object) secrets; carol
    // only sends notifications (a v3 inform keeps its keys to localize them
    // to the receiver's engine, never the passphrases). Nobody listens there.
    const std::string sink = "127.0.0.1:" + std::to_string(testsupport::FreeUdpPort());
    // The v2c notify community is not among the secrets searched for below: that protocol sends it
    // as plain text, so the agent has to keep it.
    ASSERT_TRUE(StartWith(agent, "read-community public\n"
                                 "write-community a-long-write-community-of-the-file-0123456789\n"
                                 "v3-user alice SHA-256 alices-auth-secret-quite-long-0123456789 AES-256 "
                                 "shortpriv write   # authPriv\n"
                                 "v3-user bob SHA bobsauth none none read\n"
                                 "v3-user carol SHA-512 carols-notify-auth-secret-0123456789 AES carolpriv read\n"
                                 "notify " + sink + " inform v3 carol   # discovers the receiver\n"
                                 "notify " + sink + " trap v3 carol\n"
                                 "notify " + sink + " trap v2c \"a notify community\"\n"))
        << agent.log();
    // A request that succeeds with alice's passphrases shows that the agent's keys work before the
    // memory is read. SNMPv3 does not send the passphrases, so this request cannot bring them into
    // the agent.
    ASSERT_EQ(Tool(agent, "snmpget",
                   {"-v3", "-u", "alice", "-l", "authPriv", "-a", "SHA-256", "-A",
                    "alices-auth-secret-quite-long-0123456789", "-x", "AES-256", "-X", "shortpriv"},
                   {kSysName0})
                  .exitCode,
              0);
    std::string mem = Memory(agent.proc.pid());
    // The searches below expect to find nothing, and an empty or failed read would satisfy them
    // all.
    ASSERT_GT(mem.size(), 100000u);
    ASSERT_NE(mem.find("KESTRIX-KXBEEP-MIB"), std::string::npos); // the reading works
    // The long secrets are searched by their first part, so a leftover copy with an overwritten
    // end is still found.
    for (const char *secret : {"a-long-write-community-of-the-file", "alices-auth-secret", "shortpriv", "bobsauth",
                               "carols-notify-auth-secret", "carolpriv"})
        EXPECT_EQ(mem.find(secret), std::string::npos) << secret;

    // The command line's communities show as one fixed text, whatever their length.
    std::vector<std::string> lines;
    for (const char *community : {"x", "a-much-longer-community"}) {
        Corvagentd a;
        a.readCommunity = community;
        ASSERT_TRUE(a.start()) << a.log();
        std::string cmdline = testsupport::ReadFile("/proc/" + std::to_string(a.proc.pid()) + "/cmdline");
        // The blank after the community matters for "x", a letter that may well occur elsewhere in
        // the paths.
        EXPECT_EQ(cmdline.find(community + std::string(" ")), std::string::npos) << cmdline;
        EXPECT_NE(cmdline.find("--read-community ******** --write-community ********"), std::string::npos)
            << cmdline;
        lines.push_back(cmdline.substr(cmdline.find("--read-community")));
    }
    // With communities of 1 and 23 characters, equal sizes show that not even the length can be
    // read from the process list.
    EXPECT_EQ(lines[0].size(), lines[1].size());
}

TEST(AgentSecrets, EngineBootsAtItsMaximumIsLoggedOnce) {
    Corvagentd agent;
    // Written before the start, which raises the stored 2147483646 by one to 2147483647, the
    // largest value SNMPv3 allows for it.
    testsupport::WriteFile(agent.dir.file("state.snmp-engine"),
                           "engine-id 8000fde7050102030405060708090a0b0c\nengine-boots 2147483646\n");
    ASSERT_TRUE(StartWith(agent, "read-community public\nv3-user carol none none none none read\n")) << agent.log();
    std::string log = agent.log();
    size_t at = log.find("engineBoots is at its maximum (2147483647)");
    EXPECT_NE(at, std::string::npos) << log;
    // Starts one character behind the first match, so any second message with that word fails the
    // test.
    EXPECT_EQ(log.find("engineBoots", at + 1), std::string::npos) << log;
}

} // namespace
