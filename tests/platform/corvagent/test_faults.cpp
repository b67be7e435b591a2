// The agent under crashes, many clients at once and hostile clients.
#include "AgentTestUtil.h"
#include "protocol.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

using namespace agenttest;
using testsupport::Corvagentd;

namespace {

// The changes reach the agent by different routes: control calls, an SNMP set and a state change.
// The process is then killed without an orderly stop, so whatever the second client reads can only
// come from what was stored before each acknowledgement.
TEST(AgentFaults, KillNineRightAfterAcknowledgementLosesNothing) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    {
        Client c(agent);
        ASSERT_NE(c.addRow(11), 0u);
        ASSERT_NE(c.addRow(12), 0u);
        ASSERT_NE(c.addRow(13, /*enable=*/false), 0u);
        ASSERT_TRUE(c.setText(Cat(kFreqEntry, {2, 11}), "eleven"));
        ASSERT_TRUE(c.setInt(Cat(kSpeaker, {4}), 3));
        auto set = Snmp(agent, "snmpset", "v2c", "private", {kFreqEntryText + ".3.12", "i", "523"});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        OidArg twelve({12});
        CVA_HANDLE t = c.table();
        // The last acknowledged change before the crash.
        ASSERT_NE(CvaSetEntryInstanceState(c.agent, 0, t, CvaFindEntryInstance(c.agent, t, &twelve), 0), 0u);
        agent.kill9();
    }
    ASSERT_TRUE(agent.restart()) << agent.log();
    Client c(agent);
    EXPECT_EQ(c.getText(Cat(kFreqEntry, {2, 11})), "eleven");
    EXPECT_EQ(c.getNumber(Cat(kFreqEntry, {3, 12})), 523);
    EXPECT_EQ(c.getNumber(Cat(kSpeaker, {4})), 3);
    CvaEntryInstanceInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    std::map<uint32_t, uint32_t> states;
    // The result for index 0 is not recorded. Instances are read from index 1 until the call
    // returns 0.
    CvaEnumEntryInstances(c.agent, 0, c.table(), &info);
    for (uint32_t i = 1; CvaEnumEntryInstances(c.agent, i, c.table(), &info); ++i)
        states[info.indexOid[0]] = info.state;
    // Comparing the whole map also catches a surplus or missing row. Row 11 stays enabled, row 12
    // was disabled by the last change before the kill, and row 13 was added without being enabled.
    EXPECT_EQ(states, (std::map<uint32_t, uint32_t>{{11, CVA_INSTANCE_ENABLED}, {12, 0}, {13, 0}}));
    // Only the enabled row shows up over SNMP, although the control connection above could still
    // read the value 523 of the disabled row 12.
    auto walk = Snmp(agent, "snmpwalk", "v1", "public", {kFreqEntryText + ".2"});
    EXPECT_EQ(walk.out, "." + kFreqEntryText + ".2.11 = STRING: \"eleven\"\n");
}

// The agent runs three times: with the module, with no modules at all, and with the module again.
// The middle run must carry row 42 through its own start and stop although nothing loaded
// describes it.
TEST(AgentFaults, RowsOfAModuleLeftOutForAWhileComeBack) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    {
        Client c(agent);
        ASSERT_NE(c.addRow(42), 0u);
        ASSERT_TRUE(c.setText(Cat(kFreqEntry, {2, 42}), "answer"));
    }
    ASSERT_TRUE(agent.stop());
    agent.modules.clear();
    ASSERT_TRUE(agent.restart()) << agent.log();
    ASSERT_TRUE(agent.stop());
    agent.modules = {"KESTRIX-KXBEEP-MIB"};
    ASSERT_TRUE(agent.restart()) << agent.log();
    Client c(agent);
    EXPECT_EQ(c.getText(Cat(kFreqEntry, {2, 42})), "answer");
}

TEST(AgentFaults, TornTailOfTheStateFileIsIgnored) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    {
        Client c(agent);
        ASSERT_NE(c.addRow(1), 0u);
        ASSERT_TRUE(c.setText(Cat(kFreqEntry, {2, 1}), "before"));
    }
    ASSERT_TRUE(agent.stop());
    {
        // Half a record, as a crash in the middle of a write leaves it.
        std::ofstream f(agent.statePath, std::ios::app | std::ios::binary);
        // The length is given explicitly because the bytes contain zeros, which would end a plain
        // C string. Six bytes are too few even for a record header.
        f.write("\x40\x00\x00\x00\x11\x22", 6);
    }
    ASSERT_TRUE(agent.restart()) << agent.log();
    // The count in the log must be exactly the six bytes appended above, so no intact record was
    // dropped with them.
    EXPECT_NE(agent.log().find("ignored 6 bytes"), std::string::npos) << agent.log();
    {
        Client c(agent);
        EXPECT_EQ(c.getText(Cat(kFreqEntry, {2, 1})), "before");
        ASSERT_TRUE(c.setText(Cat(kFreqEntry, {2, 1}), "after"));
    }
    // What came after the repair is read back too.
    agent.kill9();
    ASSERT_TRUE(agent.restart()) << agent.log();
    Client c(agent);
    EXPECT_EQ(c.getText(Cat(kFreqEntry, {2, 1})), "after");
}

// Each child process adds six rows, enables them and removes every second one. The parent then
// checks the exit codes and compares the agent's list with the rows that must be left.
TEST(AgentFaults, HundredClientsAtOnceAddAndRemoveRows) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    // This has to come before the forks, because the children inherit the setting that leads their
    // CvaConnect to this agent.
    agent.useInThisProcess();
    constexpr int kClients = 100, kRows = 6;
    std::vector<pid_t> kids;
    for (int k = 0; k < kClients; ++k) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit on each path. It therefore never runs on into the
        // parent's checks, and the destructor of its copy of the agent object is not run.
        if (pid == 0) {
            int bad = 0;
            CvaInitialize();
            CVA_HANDLE a = CvaConnect("Worker", 0, 0, 0);
            if (!a) _exit(2);
            std::vector<CVA_HANDLE> handles;
            for (int r = 0; r < kRows; ++r) {
                // The array size and the length 11 in eo must both match the number of elements in
                // kFreqEntry, as std::copy does not check the room.
                smiUINT32 e[11];
                std::copy(kFreqEntry.begin(), kFreqEntry.end(), e);
                // Each client has its own range, so no two children touch the same row: the first
                // uses 1000 to 1005, the last 100000 to 100005. This holds while kRows stays at or
                // below 1000.
                smiUINT32 ix = uint32_t(1000 * (k + 1) + r);
                smiOID eo{11, e}, io{1, &ix};
                CVA_HANDLE inst = 0, t = CvaAddEntryInstance(a, 0, 0, &eo, &io, &inst);
                if (!t || !CvaSetEntryInstanceState(a, 0, t, inst, CVA_INSTANCE_ENABLED)) ++bad;
                // Rows 0, 2 and 4 are removed again, so 1, 3 and 5 remain for each client.
                if (r % 2 == 0 && !CvaRemoveEntryInstance(a, 0, t, inst)) ++bad;
            }
            CvaDisconnect(a);
            CvaCleanup();
            _exit(bad ? 1 : 0);
        }
        kids.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        // WIFEXITED is false for a child killed by a signal, so a crash counts as a failure just
        // like exit code 1 (a call failed) or 2 (no connection).
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(failed, 0);

    // A multiset keeps duplicates, so a row listed twice makes the comparison fail. 100 clients
    // with three rows each give 300 entries.
    std::multiset<uint32_t> expected, listed;
    for (int k = 0; k < kClients; ++k)
        for (int r = 1; r < kRows; r += 2) expected.insert(uint32_t(1000 * (k + 1) + r));
    Client c(agent);
    CvaEntryInstanceInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    CvaEnumEntryInstances(c.agent, 0, c.table(), &info);
    for (uint32_t i = 1; CvaEnumEntryInstances(c.agent, i, c.table(), &info); ++i) listed.insert(info.indexOid[0]);
    EXPECT_EQ(listed, expected);
    auto walk = Snmp(agent, "snmpbulkwalk", "v2c", "public", {kFreqEntryText + ".2"});
    EXPECT_EQ(std::count(walk.out.begin(), walk.out.end(), '\n'), long(expected.size()));
}

// A raw connection to the control socket.
struct Raw {
    int fd = -1;
    explicit Raw(const std::string &path) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        // The structure starts out zeroed and the last byte is never written, so the path stays
        // terminated even when it is cut.
        strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr *>(&un), sizeof un) != 0) {
            close(fd);
            fd = -1;
        }
        // The time-out bounds each recv, so an agent that neither answers nor closes makes a test
        // fail instead of hang.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Raw() {
        if (fd >= 0) close(fd);
    }
    // The agent may already have closed the connection. MSG_NOSIGNAL turns that into an error
    // return, where a SIGPIPE would end the whole test process.
    void send(const std::string &bytes) const { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything the agent sends until it closes (or 5 s pass).
    std::string drain() const {
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, size_t(n));
        // Only a return of 0 is an orderly close. After a time-out or an error the marker is
        // appended, which breaks the caller's comparison of the frame length with the reply size.
        return n == 0 ? all : all + "<still open>";
    }
};

// The payload is put into the writer as it stands, without encoding or checks, so a test can wrap
// malformed content in a correct frame.
std::string Frame(const std::string &payload) {
    cva::Writer w;
    w.data() = payload;
    return w.frame();
}

std::string Hello() {
    cva::HelloReq hello;
    hello.name = "raw";
    return cva::RequestFrame(hello);
}

struct MalformedCase {
    const char *name;
    bool hello; // register first
    std::string bytes;
};

TEST(AgentFaults, MalformedControlMessagesGetAnErrorAndTheConnectionCloses) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    auto u32 = [](uint32_t v) {
        cva::Writer w;
        w.u32(v);
        return w.data();
    };
    const std::string op = std::string(1, char(cva::OpFindEntry));
    // The first three cases are wrong in the frame length itself: for the oversized ones the
    // announced bytes never arrive, so the agent must refuse on the header alone. The others have
    // a valid frame around bad content. The OID of 129 elements carries all its 516 bytes, so only
    // the limit is violated, while "OID count past the end" announces three elements and brings
    // one.
    const MalformedCase cases[] = {
        {"empty frame", false, u32(0)},
        {"frame over the size limit", false, u32(cva::kMaxFrame + 1) + std::string(16, 'x')},
        {"huge length", false, u32(0xFFFFFFFFu)},
        {"unknown operation", true, Frame(std::string(1, char(0x7F)))},
        {"operation zero", true, Frame(std::string(1, '\0'))},
        {"request before registering", false, Frame(op + u32(1) + u32(1))},
        {"second registration", true, Hello()},
        {"name longer than allowed", false, Frame(std::string(1, char(cva::OpHello)) + u32(5000) + "x")},
        {"OID longer than 128", true, Frame(op + u32(129) + std::string(129 * 4, '\1'))},
        {"OID count past the end", true, Frame(op + u32(3) + u32(1))},
        {"trailing bytes", true, Frame(op + u32(1) + u32(1) + "zz")},
        {"value of unknown syntax", true, Frame(std::string(1, char(cva::OpSetData)) + u32(1) + u32(0x33) + u32(0))},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        Raw raw(agent.socketPath);
        ASSERT_GE(raw.fd, 0);
        std::string skip;
        if (tc.hello) {
            raw.send(Hello());
            char buf[64];
            // The answer to the registration is taken off the socket here, so that drain returns
            // only the reply to the malformed bytes.
            ASSERT_GT(recv(raw.fd, buf, sizeof buf, 0), 0);
        }
        raw.send(tc.bytes);
        std::string reply = raw.drain();
        // An error reply has at least 4 bytes of length, 1 byte that is skipped below and 4 bytes
        // of error code.
        ASSERT_GE(reply.size(), 9u) << reply;
        cva::Reader r(reply);
        uint32_t len = r.u32();
        // Equality means that exactly one frame came and then the close. A second frame or the
        // "<still open>" marker would make the reply longer than the length says.
        EXPECT_EQ(len, reply.size() - 4);
        r.u8();
        EXPECT_EQ(r.u32(), uint32_t(CVA_ERR_PROTOCOL));
    }
    // The agent is still there for everyone else.
    Client c(agent);
    EXPECT_NE(c.table(), 0u) << LastErrorText();
    EXPECT_EQ(Snmp(agent, "snmpget", "v2c", "public", {"1.3.6.1.2.1.1.7.0"}).out, ".1.3.6.1.2.1.1.7.0 = INTEGER: 72\n");
}

TEST(AgentFaults, StuckClientsDoNotHoldUpOthers) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    // One client stops in the middle of a frame header, another sends
    // requests without ever reading the answers.
    Raw half(agent.socketPath), flood(agent.socketPath);
    half.send(std::string("\x10\x00", 2));
    flood.send(Hello());
    const std::string req = cva::RequestFrame(cva::EnumModulesReq{1});
    std::string burst;
    for (int i = 0; i < 2000; ++i) burst += req;
    int fl = fcntl(flood.fd, F_GETFL);
    // Without O_NONBLOCK the test itself would block in send as soon as the socket buffers are
    // full, since nobody reads the answers. Sends that fail or are cut short from then on are
    // ignored.
    fcntl(flood.fd, F_SETFL, fl | O_NONBLOCK);
    for (int i = 0; i < 50; ++i) flood.send(burst);

    Client c(agent);
    ASSERT_NE(c.agent, 0u) << LastErrorText();
    for (uint32_t i = 0; i < 20; ++i) ASSERT_NE(c.addRow(500 + i), 0u) << LastErrorText();
    auto get = Snmp(agent, "snmpget", "v2c", "public", {"1.3.6.1.2.1.1.7.0"});
    EXPECT_EQ(get.exitCode, 0);
}

TEST(AgentFaults, ControlSocketAdmitsOwnerAndGroupOnly) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    struct stat st;
    ASSERT_EQ(stat(agent.socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    ASSERT_EQ(stat(agent.statePath.c_str(), &st), 0);
    // The state file is stricter than the socket: neither group nor others may have any access.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

} // namespace
