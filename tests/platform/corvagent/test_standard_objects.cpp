// The standard objects that monitoring systems read, each counter driven up
// by what it counts (net-snmp's tools, and crafted datagrams for what the
// tools never send), and rows made over SNMP through a RowStatus column.
#include "AgentTestUtil.h"

#include "modules.h"
#include "snmp.h"
#include "snmpcodec.h"
#include "stats.h"
#include "store.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using agenttest::Snmp;
using testsupport::Corvagentd;
using testsupport::RunCommand;
using testsupport::RunResult;

namespace {

const std::string kAlarm = ".1.3.6.1.4.1.64999.99.1.10.1"; // speakerAlarmEntry
// Ends in a newline so that start() can append further configuration lines. The v3() helper
// repeats this user name, both protocols and both passphrases, so a change here has to be made
// there too.
const char *const kUserLine = "v3-user watcher SHA-256 auth-pass-123 AES priv-pass-456 write\n";

// A BER TLV with a short or long length.
std::string Tlv(uint8_t tag, const std::string &content) {
    std::string out(1, char(tag));
    size_t n = content.size();
    // Below 128 the length is a single byte. Otherwise 0x82 announces two length bytes, high byte
    // first: 300 bytes of content give 82 01 2C. Content must stay under 65536 bytes, since higher
    // length bits are not written.
    if (n < 0x80) {
        out += char(n);
    } else {
        out += char(0x82);
        out += char(n >> 8);
        out += char(n & 0xFF);
    }
    return out + content;
}

// One content byte, read as a signed number, so only -128 to 127 can be expressed. The largest
// value used here is the security model 99.
std::string Int(int v) { return Tlv(0x02, std::string(1, char(v))); }

// An SNMPv3 message with the given flags and security model and an empty
// Get, no security parameters: what the engine refuses before USM.
std::string V3Message(int flags, int model) {
    // The header holds message id 7, a maximum size of 0x05DC (1500) bytes, the flags as a
    // one-byte octet string, and the security model. The explicit length 2 builds the string from
    // exactly those two bytes.
    std::string global =
        Tlv(0x30, Int(7) + Tlv(0x02, std::string("\x05\xDC", 2)) + Tlv(0x04, std::string(1, char(flags))) + Int(model));
    // 0xA0 is the GetRequest tag. Inside are request id 1, error status 0, error index 0 and an
    // empty list of bindings.
    std::string pdu = Tlv(0xA0, Int(1) + Int(0) + Int(0) + Tlv(0x30, ""));
    // The two empty strings are the context engine ID and the context name, which come before the
    // PDU in a scoped PDU.
    std::string scoped = Tlv(0x30, Tlv(0x04, "") + Tlv(0x04, "") + pdu);
    return Tlv(0x30, Int(3) + global + Tlv(0x04, "") + scoped);
}

// Sends one datagram over loopback and reads no reply. The socket is closed at once, so a caller
// learns the effect only by polling a counter, as risesAbove() does.
void SendRaw(int port, const std::string &bytes) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(fd);
}

class Standard : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so every TEST_F gets its own agent, directory
    // and state.
    Corvagentd agent;
    bool start(const std::string &extra = "") {
        std::string conf = agent.dir.file("agent.conf");
        testsupport::WriteFile(conf, kUserLine + extra);
        chmod(conf.c_str(), 0600);
        return agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf});
    }
    RunResult get(const std::vector<std::string> &oids) { return Snmp(agent, "snmpget", "v2c", "public", oids); }
    // Writes go through the "private" community, while get() and number() read through "public".
    // The version is a parameter so that a test can see the SNMPv1 names of the same errors.
    RunResult set(const std::vector<std::string> &args, const std::string &version = "v2c") {
        return Snmp(agent, "snmpset", version, "private", args);
    }
    // The number a get of one object shows (-1 when none).
    long long number(const std::string &oid) {
        // -Oqv prints the bare value, so the first character is a digit for a counter. Error text,
        // such as a missing instance, starts with a letter and becomes -1, which no counter can
        // hold.
        RunResult r = Snmp(agent, "snmpget", "v2c", "public", {"-Oqv", oid});
        if (r.exitCode != 0 || r.out.empty() || !isdigit((unsigned char)r.out[0])) return -1;
        return std::stoll(r.out);
    }
    RunResult v3(const std::string &tool, const std::vector<std::string> &args) {
        // -On with an empty -m and a MIB directory that does not exist keeps output numeric,
        // whatever MIB files the machine has. The caller's arguments follow the target.
        std::vector<std::string> argv = {
            tool, "-v3", "-u",           "watcher",       "-l",  "authPriv", "-a", "SHA-256", "-A", "auth-pass-123",
            "-x", "AES", "-X",           "priv-pass-456", "-On", "-t",       "2",  "-r",      "1",  "-m",
            "",   "-M",  "/nonexistent", agent.target()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv);
    }
    // Polls until the counter is above `than` (datagrams with no answer).
    bool risesAbove(const std::string &oid, long long than) {
        // Up to 50 reads with 50 ms between them, so a failure takes at least 2.5 seconds. Every
        // read is itself an SNMP request, so this says nothing about a counter that plain gets
        // raise, such as snmpInPkts.
        for (int i = 0; i < 50; ++i) {
            if (number(oid) > than) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(Standard, EachCounterCountsWhatItNames) {
    ASSERT_TRUE(start()) << agent.log();
    const std::string inPkts = ".1.3.6.1.2.1.11.1.0", badVersions = ".1.3.6.1.2.1.11.3.0",
                      badNames = ".1.3.6.1.2.1.11.4.0", badUses = ".1.3.6.1.2.1.11.5.0",
                      parseErrs = ".1.3.6.1.2.1.11.6.0", unknownModels = ".1.3.6.1.6.3.11.2.1.1.0",
                      invalidMsgs = ".1.3.6.1.6.3.11.2.1.2.0", unknownContexts = ".1.3.6.1.6.3.12.1.5.0";
    long long pkts = number(inPkts);
    ASSERT_GT(pkts, 0);
    EXPECT_GT(number(inPkts), pkts) << "the get itself is counted";

    // Each bad request, then its counter (and no other) up by one.
    struct Case {
        const char *what;
        std::string counter;
        std::function<void()> send;
    };
    snmpcodec::Pdu probe;
    probe.type = snmpcodec::kGet;
    std::vector<uint8_t> version5;
    // The codec writes whatever version it is given, so this message is well formed in all but its
    // version number, 5.
    ASSERT_TRUE(snmpcodec::Encode(5, "public", probe, version5));
    // The lambdas capture by reference, so version5 has to outlive this list. The broken BER is a
    // sequence that claims 5 bytes and carries 2. In V3Message, flags 4 is reportable alone and 6
    // adds privacy without authentication; model 3 is USM, while 99 is none the agent knows.
    std::vector<Case> cases = {
        {"a version no one speaks", badVersions,
         [&] { SendRaw(agent.port, std::string(version5.begin(), version5.end())); }},
        {"an unknown community", badNames,
         [&] {
             // No answer is expected, so one try with a short timeout keeps the tool from waiting
             // and resending.
             Snmp(agent, "snmpget", "v2c", "nobody", {"-t", "0.2", "-r", "0", ".1.3.6.1.2.1.1.5.0"});
         }},
        {"a set with the read community", badUses,
         [&] {
             Snmp(agent, "snmpset", "v2c", "public", {".1.3.6.1.2.1.1.5.0", "s", "x"});
         }},
        {"broken BER", parseErrs, [&] { SendRaw(agent.port, std::string("\x30\x05\x02\x01", 4)); }},
        {"an unknown security model", unknownModels, [&] { SendRaw(agent.port, V3Message(4, 99)); }},
        {"privacy without authentication", invalidMsgs, [&] { SendRaw(agent.port, V3Message(6, 3)); }},
        {"an unknown context", unknownContexts,
         [&] {
             // User and passphrases are right here, so the message passes USM and only the context
             // name is left to refuse.
             v3("snmpget", {"-n", "elsewhere", ".1.3.6.1.2.1.1.5.0"});
         }},
    };
    for (const auto &c : cases) {
        long long before = number(c.counter);
        // A read that failed would give -1, and any later successful read, even of 0, would then
        // look like a rise.
        ASSERT_GE(before, 0) << c.what;
        c.send();
        EXPECT_TRUE(risesAbove(c.counter, before)) << c.what;
    }
    // Nothing here is dropped for its size, and nothing is proxied.
    auto quiet = get({".1.3.6.1.2.1.11.31.0", ".1.3.6.1.2.1.11.32.0"});
    EXPECT_NE(quiet.out.find(".1.3.6.1.2.1.11.31.0 = Counter32: 0"), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find(".1.3.6.1.2.1.11.32.0 = Counter32: 0"), std::string::npos) << quiet.out;
}

// The dispatch with answer limits below what the configuration allows:
// with max-message-size at least 484 and communities of at most 256 bytes
// an empty answer always fits, so only here does a drop show. A Get whose
// tooBig cannot fit, and a GetBulk that cannot fit even cut to nothing,
// are no answer and counted in snmpSilentDrops; a GetBulk is never tooBig,
// its non-repeaters are cut like the rest.
TEST(SilentDrops, AnswersThatCannotFitEvenEmptyAreDroppedAndCounted) {
    cva::Store store;
    // The 300-byte description is what makes answers big: four bindings of it exceed 484 bytes,
    // while one still fits.
    cva::AddSystemGroup(store, {std::string(300, 'd'), "contact", "name", "location"});
    cva::AddStandardObjects(store);
    cva::SnmpAccess access;
    access.communities.emplace_back();
    access.communities.back().digest = cva::DigestCommunity("public");
    // The limits follow from the sizes. An empty v2c answer for "public" needs at least 26 bytes,
    // so 20 drops everything. 60 holds the empty answer but no 300-byte value, and 484 holds one
    // such binding but not two. Status 1 is tooBig, which comes back without bindings.
    struct Case {
        const char *what;
        int type;
        long nonRepeaters, repetitions;
        size_t limit;
        long status; // -1: no answer
        size_t minBindings, maxBindings;
    } cases[] = {
        {"a Get whose tooBig cannot fit", snmpcodec::kGet, 0, 0, 20, -1, 0, 0},
        {"a GetBulk that cannot fit even empty", snmpcodec::kGetBulk, 0, 10, 20, -1, 0, 0},
        {"a GetBulk of non-repeaters only", snmpcodec::kGetBulk, 4, 0, 20, -1, 0, 0},
        {"a Get too big", snmpcodec::kGet, 0, 0, 484, 1, 0, 0},
        {"a GetBulk whose non-repeaters do not fit", snmpcodec::kGetBulk, 4, 0, 484, 0, 1, 3},
        {"a GetBulk with room for no binding", snmpcodec::kGetBulk, 4, 0, 60, 0, 0, 0},
    };
    for (const Case &c : cases) {
        snmpcodec::Pdu pdu;
        pdu.type = c.type;
        pdu.requestId = 42;
        // A GetBulk carries non-repeaters and max-repetitions in the places where other PDUs have
        // error status and error index. For the Get cases both are 0.
        pdu.errorStatus = int(c.nonRepeaters);
        pdu.errorIndex = int(c.repetitions);
        for (int i = 0; i < 4; ++i) {
            snmpcodec::VarBind vb;
            // This is sysDescr without its instance. GetBulk answers with the next object,
            // sysDescr.0, whereas a Get has to name the instance itself, hence the 0 added below.
            vb.name = {1, 3, 6, 1, 2, 1, 1, 1};
            if (c.type == snmpcodec::kGet) vb.name.push_back(0);
            pdu.vbs.push_back(vb);
        }
        std::vector<uint8_t> wire;
        ASSERT_TRUE(snmpcodec::Encode(snmpcodec::kVersion2c, "public", pdu, wire));
        access.maxMessageSize = c.limit;
        // The counter carries on from one case to the next, so each case compares with its own
        // starting value and not with 0 or 1.
        const uint32_t before = cva::Counters().silentDrops;
        std::string reply;
        cva::SnmpOutcome o = cva::HandleSnmp(store, access, nullptr, wire.data(), wire.size(), reply);
        if (c.status < 0) {
            EXPECT_EQ(o, cva::SnmpOutcome::Drop) << c.what;
            EXPECT_EQ(cva::Counters().silentDrops, before + 1) << c.what;
            continue;
        }
        // Fatal, because everything below decodes the reply and would be meaningless without one.
        ASSERT_EQ(o, cva::SnmpOutcome::Reply) << c.what;
        EXPECT_LE(reply.size(), c.limit) << c.what;
        EXPECT_EQ(cva::Counters().silentDrops, before) << c.what;
        snmpcodec::Message answer;
        ASSERT_EQ(snmpcodec::Decode(reinterpret_cast<const uint8_t *>(reply.data()), reply.size(), answer,
                                    snmpcodec::Foreign::Reject),
                  snmpcodec::DecodeStatus::Ok)
            << c.what;
        EXPECT_EQ(answer.pdu.errorStatus, c.status) << c.what;
        EXPECT_GE(answer.pdu.vbs.size(), c.minBindings) << c.what;
        EXPECT_LE(answer.pdu.vbs.size(), c.maxBindings) << c.what;
    }
}

TEST_F(Standard, AuthenTrapsSettingIsKeptAndSerialNumberTestsAndIncrements) {
    ASSERT_TRUE(start()) << agent.log();
    const std::string authen = ".1.3.6.1.2.1.11.30.0", serial = ".1.3.6.1.6.3.1.1.6.1.0";
    EXPECT_EQ(number(authen), 2) << "disabled until someone enables it";
    EXPECT_NE(set({authen, "i", "3"}).err.find("wrongValue"), std::string::npos) << "only enabled(1) and disabled(2)";
    ASSERT_EQ(set({authen, "i", "1"}).exitCode, 0);

    long long s = number(serial);
    ASSERT_GE(s, 0);
    // The serial number travels in the same set as the name. It is accepted only if it equals the
    // current value, and is then raised by one, so it guards the other binding against a
    // concurrent writer.
    RunResult ok = set({serial, "i", std::to_string(s), ".1.3.6.1.2.1.1.5.0", "s", "guarded"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    // Sends the same number again. The object now holds the next one, so the whole set has to fail
    // and sysName must keep "guarded".
    RunResult stale = set({serial, "i", std::to_string(s), ".1.3.6.1.2.1.1.5.0", "s", "lost"});
    EXPECT_NE(stale.err.find("inconsistentValue"), std::string::npos) << stale.err;
    // The number wraps within 31 bits: 2147483647 is followed by 0.
    EXPECT_EQ(number(serial), (s + 1) % 2147483648LL);
    EXPECT_NE(get({".1.3.6.1.2.1.1.5.0"}).out.find("guarded"), std::string::npos) << "the stale set changed nothing";

    ASSERT_TRUE(agent.stop());
    ASSERT_TRUE(agent.restart()) << agent.log();
    EXPECT_EQ(number(authen), 1) << "kept in the state";
}

TEST_F(Standard, SysOrTableAndUsmUserTable) {
    ASSERT_TRUE(start()) << agent.log();
    RunResult or_ = Snmp(agent, "snmpwalk", "v2c", "public", {".1.3.6.1.2.1.1.9.1"});
    EXPECT_NE(or_.out.find("OID: .1.3.6.1.4.1.64999.99\n"), std::string::npos) << or_.out;
    EXPECT_NE(
        or_.out.find("\"A loudspeaker that beeps on request, for trying out the agent framework and its utility.\""),
        std::string::npos)
        << or_.out;
    EXPECT_NE(or_.out.find("OID: .1.3.6.1.6.3.1\n"), std::string::npos) << "SNMPv2-MIB, served by the agent itself";
    EXPECT_NE(get({".1.3.6.1.2.1.1.8.0"}).out.find("Timeticks: (0)"), std::string::npos);

    RunResult users = Snmp(agent, "snmpwalk", "v2c", "public", {".1.3.6.1.6.3.15.1.2.2.1"});
    EXPECT_NE(users.out.find("= STRING: \"watcher\""), std::string::npos) << users.out;
    EXPECT_NE(users.out.find("OID: .1.3.6.1.6.3.10.1.1.5\n"), std::string::npos) << "SHA-256";
    EXPECT_NE(users.out.find("OID: .1.3.6.1.6.3.10.1.2.4\n"), std::string::npos) << "AES";
    // The table may name the user and the protocols, but no part of the passphrase may show up in
    // a walk.
    EXPECT_EQ(users.out.find("auth-pass"), std::string::npos);
    // Column 13 is usmUserStatus and 6 is destroy. Only the exit code is looked at, so any refusal
    // will do.
    RunResult change = set({".1.3.6.1.6.3.15.1.2.2.1.13." + std::string("1.2.3"), "i", "6"});
    EXPECT_NE(change.exitCode, 0) << "read-only";
}

// ---- Rows made over SNMP ----

std::string Col(int col, int index) { return kAlarm + "." + std::to_string(col) + "." + std::to_string(index); }

TEST_F(Standard, RowStatusFollowsRfc2579) {
    ASSERT_TRUE(start()) << agent.log();
    struct Step {
        const char *what;
        std::vector<std::string> args;
        const char *error; // "" for success
    };
    // The steps run in order against one agent and build on each other. Column 5 is the RowStatus,
    // 3 the pitch a row needs, and 4 has a default. The status values are active 1, notInService
    // 2, notReady 3, createAndGo 4, createAndWait 5 and destroy 6. Row 1 is made, taken out of
    // service and destroyed; row 2 is left complete but not active.
    const std::vector<Step> steps = {
        {"createAndGo without the pitch", {Col(5, 1), "i", "4"}, "inconsistentValue"},
        {"a column of a row not made", {Col(3, 1), "i", "440"}, "inconsistentName"},
        {"active for a row not made", {Col(5, 1), "i", "1"}, "inconsistentValue"},
        {"notReady is never written", {Col(5, 1), "i", "3"}, "wrongValue"},
        {"a pitch out of range", {Col(5, 1), "i", "4", Col(3, 1), "i", "5"}, "wrongValue"},
        {"createAndGo with the pitch", {Col(5, 1), "i", "4", Col(3, 1), "i", "440"}, ""},
        {"createAndGo again", {Col(5, 1), "i", "4"}, "inconsistentValue"},
        {"createAndWait", {Col(5, 2), "i", "5"}, ""},
        {"active while notReady", {Col(5, 2), "i", "1"}, "inconsistentValue"},
        {"the missing pitch", {Col(3, 2), "i", "880"}, ""},
        {"out of service", {Col(5, 1), "i", "2"}, ""},
        {"destroy", {Col(5, 1), "i", "6"}, ""},
        {"destroy of a row not there", {Col(5, 9), "i", "6"}, ""},
    };
    for (const auto &s : steps) {
        RunResult r = set(s.args);
        if (*s.error)
            EXPECT_NE(r.err.find(s.error), std::string::npos) << s.what << ": " << r.out << r.err;
        else
            EXPECT_EQ(r.exitCode, 0) << s.what << ": " << r.err;
    }
    RunResult rows = Snmp(agent, "snmpwalk", "v2c", "public", {kAlarm});
    // The " =" ends the index, so that row 1 is not confused with a row 10 or 11.
    EXPECT_EQ(rows.out.find(Col(5, 1) + " ="), std::string::npos) << "destroyed: " << rows.out;
    EXPECT_NE(rows.out.find(Col(5, 2) + " = INTEGER: 2"), std::string::npos) << "notInService once complete";
    EXPECT_NE(rows.out.find(Col(4, 2) + " = INTEGER: 3"), std::string::npos) << "the DEFVAL";
    // Refused earlier while the pitch was missing, the same request now succeeds. The check after
    // the crash below relies on this row being active.
    EXPECT_EQ(set({Col(5, 2), "i", "1"}).exitCode, 0);

    // SNMPv1 knows these errors by its own names.
    EXPECT_NE(set({Col(3, 7), "i", "440"}, "v1").err.find("noSuchName"), std::string::npos);
    // Row 7 was never made. The inconsistentName of a v2c set becomes noSuchName in SNMPv1, and
    // inconsistentValue becomes badValue.
    EXPECT_NE(set({Col(5, 7), "i", "4"}, "v1").err.find("badValue"), std::string::npos);

    // Journalled like framework changes: a kill -9 loses nothing, and the
    // framework's listing shows the row.
    agent.kill9();
    ASSERT_TRUE(agent.restart()) << agent.log();
    EXPECT_EQ(number(Col(5, 2)), 1);
    EXPECT_EQ(number(Col(3, 2)), 880);
    // substr(1) takes off the leading dot, as the listing prints OIDs without one.
    RunResult list = RunCommand({testsupport::BinDir() + "/quorra", "-e" + kAlarm.substr(1)}, agent.clientEnv());
    EXPECT_NE(list.out.find("1.3.6.1.4.1.64999.99.1.10.1.<index>.2"), std::string::npos) << list.out;
}

TEST_F(Standard, UnfinishedRowsGoAfterTheirTime) {
    ASSERT_TRUE(start("unfinished-row-timeout 1\n")) << agent.log();
    // Three rows in the three states: without a pitch, complete but waiting, and active. Only the
    // first two count as unfinished.
    ASSERT_EQ(set({Col(5, 3), "i", "5"}).exitCode, 0);                        // notReady
    ASSERT_EQ(set({Col(5, 4), "i", "5", Col(3, 4), "i", "440"}).exitCode, 0); // notInService
    ASSERT_EQ(set({Col(5, 5), "i", "4", Col(3, 5), "i", "440"}).exitCode, 0); // active
    // Well beyond the one-second timeout, which leaves the agent some slack to notice and remove
    // the rows.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    RunResult rows = Snmp(agent, "snmpwalk", "v2c", "public", {kAlarm + ".5"});
    EXPECT_EQ(rows.out.find(Col(5, 3)), std::string::npos) << rows.out;
    EXPECT_EQ(rows.out.find(Col(5, 4)), std::string::npos) << rows.out;
    EXPECT_NE(rows.out.find(Col(5, 5) + " = INTEGER: 1"), std::string::npos) << rows.out;
}

} // namespace
