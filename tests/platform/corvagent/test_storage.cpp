// The agent when its state file cannot be written: a file system that fills
// up, the file size limit, a state folder it may not write to. Changes are
// refused, never acknowledged unstored; reads go on; writes work again once
// there is room.
#include "AgentTestUtil.h"
#include "journal.h"
#include "protocol.h"
#include "store.h"
#include "wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

using namespace agenttest;
using testsupport::Corvagentd;
using testsupport::RunCommand;

namespace {

const Sub kDescr = Cat(kSpeaker, {1, 0});
const std::string kDescrText = "1.3.6.1.4.1.64999.99.1.1.0";
const std::string kNoRoom = "could not store the change";

// How the state file runs out of room, and how room comes back.
enum class Room {
    FileSizeLimit,   // RLIMIT_FSIZE on the agent: EFBIG, often after a short write
    SmallFileSystem, // a small tmpfs in the agent's own mount namespace: ENOSPC
};

std::string RoomName(const ::testing::TestParamInfo<Room> &p) {
    return p.param == Room::FileSizeLimit ? "FileSizeLimit" : "SmallFileSystem";
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Why this way of running out of room cannot be set up here, or "".
std::string Unusable(Room how, const std::string &dir) {
    if (how == Room::FileSizeLimit)
        return RunCommand({"prlimit", "--version"}).exitCode == 0 ? "" : "prlimit (util-linux) is not installed";
    if (geteuid() != 0) return "mounting a tmpfs in a mount namespace of its own needs root";
    auto r = RunCommand(
        {"unshare", "-m", "--propagation", "private", "mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", dir});
    return r.exitCode == 0 ? "" : "cannot mount a tmpfs in a mount namespace of its own: " + r.err;
}

// corvagentd as Corvagentd::start runs it, behind a prefix.
bool StartBehind(Corvagentd &a, const std::vector<std::string> &prefix) {
    a.modules = {"KESTRIX-KXBEEP-MIB"};
    for (int attempt = 0; attempt < 5; ++attempt) {
        a.port = testsupport::FreeUdpPort();
        std::vector<std::string> argv = prefix, cmd = a.command();
        argv.insert(argv.end(), cmd.begin(), cmd.end());
        a.proc = testsupport::Process();
        if (!a.proc.start(argv, a.logPath)) continue;
        struct stat st;
        if (testsupport::WaitForAgent(a.port, a.readCommunity, 15000) && stat(a.socketPath.c_str(), &st) == 0)
            return true;
        a.proc.stop();
    }
    return false;
}

// The state file as the agent sees it (in its own mount namespace).
std::string SeenByAgent(Corvagentd &a, const std::string &path) {
    return "/proc/" + std::to_string(a.proc.pid()) + "/root" + path;
}

// What a restart must bring back: every value SNMP shows and every row with
// its state.
std::string Snapshot(const Corvagentd &a, const Client &c) {
    auto walk = Snmp(a, "snmpwalk", "v2c", "public", {Dotted(kSpeaker)});
    std::string s = walk.out;
    CvaEntryInstanceInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    CvaEnumEntryInstances(c.agent, 0, c.table(), &info);
    for (uint32_t i = 1; CvaEnumEntryInstances(c.agent, i, c.table(), &info); ++i)
        s += "row " + std::to_string(info.indexOid[0]) + " state " + std::to_string(info.state) + "\n";
    return s;
}

class AgentStorage : public ::testing::TestWithParam<Room> {};

TEST_P(AgentStorage, FullStorageRefusesChangesKeepsServingAndRecovers) {
    const Room how = GetParam();
    Corvagentd agent;
    const std::string stateDir = agent.dir.file("state");
    ASSERT_EQ(mkdir(stateDir.c_str(), 0700), 0);
    if (auto why = Unusable(how, stateDir); !why.empty()) GTEST_SKIP() << why;
    agent.statePath = stateDir + "/state.journal";
    std::vector<std::string> prefix;
    if (how == Room::FileSizeLimit)
        prefix = {"prlimit", "--fsize=16384:unlimited", "--"};
    else
        prefix = {"unshare",
                  "-m",
                  "--propagation",
                  "private",
                  "sh",
                  "-c",
                  "mount -t tmpfs -o size=64k tmpfs \"$0\" && exec \"$@\"",
                  stateDir};
    ASSERT_TRUE(StartBehind(agent, prefix)) << agent.log();

    Client c(agent);
    ASSERT_NE(c.addRow(5), 0u) << LastErrorText();
    ASSERT_TRUE(c.setText(kDescr, "before")) << LastErrorText();
    const std::string filler = SeenByAgent(agent, stateDir + "/filler");
    if (how == Room::SmallFileSystem) {
        FILE *f = fopen(filler.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::string block(1024, 'f');
        while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
        }
        fclose(f);
    }

    // Changes are acknowledged until the room is used up, then refused.
    std::string acknowledged = "before";
    bool refused = false;
    for (int i = 0; i < 400 && !refused; ++i) {
        std::string v = std::to_string(i) + std::string(240, 'x');
        if (c.setText(kDescr, v))
            acknowledged = v;
        else {
            refused = true;
            EXPECT_EQ(CvaGetLastError(), CVA_ERR_STORAGE) << LastErrorText();
        }
    }
    ASSERT_TRUE(refused) << "the state file never ran out of room";
    // A refused change is not applied; reads go on, through both doors.
    EXPECT_EQ(c.getText(kDescr), acknowledged);
    auto get = Snmp(agent, "snmpget", "v1", "public", {"-Oqv", kDescrText});
    EXPECT_EQ(get.out, "\"" + acknowledged + "\"\n") << get.err;
    auto list = RunCommand({testsupport::BinDir() + "/quorra", "-t" + kFreqEntryText}, agent.clientEnv());
    EXPECT_EQ(list.exitCode, 0) << list.out << list.err;
    EXPECT_NE(list.out.find(kFreqEntryText + ".1.5 **** (int,int32) 5"), std::string::npos) << list.out;

    // A value as big as the one refused is refused again, from every client.
    const std::string big(250, 'q');
    auto set = RunCommand({testsupport::BinDir() + "/quorra", "-s" + kDescrText, "-mo" + big}, agent.clientEnv());
    EXPECT_NE(set.out.find("Set data failed: "), std::string::npos) << set.out;
    EXPECT_NE(set.out.find(kNoRoom), std::string::npos) << set.out;
    struct {
        const char *version, *status;
    } snmpCases[] = {{"v1", "(genError)"}, {"v2c", "commitFailed"}};
    for (const auto &k : snmpCases) {
        auto r = Snmp(agent, "snmpset", k.version, "private", {kDescrText, "s", big});
        EXPECT_NE(r.exitCode, 0) << k.version;
        EXPECT_NE(r.err.find(std::string("Reason: ") + k.status), std::string::npos) << k.version << ": " << r.err;
    }
    EXPECT_EQ(c.getText(kDescr), acknowledged);
    EXPECT_TRUE(agent.proc.running());

    // Room again: changes are stored as before.
    if (how == Room::SmallFileSystem)
        ASSERT_EQ(unlink(filler.c_str()), 0);
    else
        ASSERT_EQ(
            RunCommand({"prlimit", "--pid", std::to_string(agent.proc.pid()), "--fsize=unlimited:unlimited"}).exitCode,
            0);
    ASSERT_TRUE(c.setText(kDescr, "after")) << LastErrorText();
    ASSERT_NE(c.addRow(6), 0u) << LastErrorText();
    auto again = Snmp(agent, "snmpset", "v2c", "private", {kFreqEntryText + ".3.6", "i", "880"});
    EXPECT_EQ(again.exitCode, 0) << again.err;

    // A restart shows exactly what was acknowledged, from a file without
    // half records.
    std::string before = Snapshot(agent, c);
    EXPECT_NE(before.find("\"after\""), std::string::npos) << before;
    if (how == Room::SmallFileSystem) {
        // The tmpfs goes with the agent's mount namespace: the file is read
        // from there and the agent restarted on the copy.
        std::string copy = agent.dir.file("state.copy");
        testsupport::WriteFile(copy, testsupport::ReadFile(SeenByAgent(agent, agent.statePath)));
        agent.statePath = copy;
    }
    ASSERT_TRUE(agent.stop()) << agent.log();
    std::string log = agent.log();
    EXPECT_EQ(Count(log, "changes are refused until it can be written again"), 1u) << log;
    EXPECT_EQ(Count(log, "can be written again;"), 1u) << log;
    ASSERT_TRUE(agent.restart()) << agent.log();
    Client after(agent, "AfterRestart");
    EXPECT_EQ(Snapshot(agent, after), before);
    log = agent.log().substr(log.size());
    EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
    EXPECT_EQ(log.find("unfinished write"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Room, AgentStorage, ::testing::Values(Room::FileSizeLimit, Room::SmallFileSystem), RoomName);

// Control requests written in one go, so that the agent serves them in one
// loop turn, and their answers.
struct Pipe {
    int fd = -1;
    explicit Pipe(const std::string &path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (connect(fd, reinterpret_cast<sockaddr *>(&un), sizeof un) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Pipe() {
        if (fd >= 0) close(fd);
    }
    struct Answer {
        uint8_t op = 0;
        uint32_t code = 0xFFFFFFFF;
        std::string rest; // the fields, or the error text's encoding
    };
    std::vector<Answer> exchange(const std::string &requests, size_t answers) const {
        ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
        std::vector<Answer> out;
        std::string in;
        char buf[4096];
        while (out.size() < answers) {
            if (in.size() >= 4) {
                cva::Reader h(in.data(), 4);
                uint32_t len = h.u32();
                if (in.size() >= 4 + size_t(len)) {
                    cva::Reader r(in.data() + 4, len);
                    Answer a;
                    a.op = uint8_t(r.u8() & ~cva::kReplyBit);
                    a.code = r.u32();
                    a.rest = in.substr(9, len - 5);
                    out.push_back(a);
                    in.erase(0, 4 + size_t(len));
                    continue;
                }
            }
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, size_t(n));
        }
        return out;
    }
};

TEST(AgentStorage, RefusedTurnTakesBackItsChangesAndAnswersItsReadsWithoutThem) {
    Corvagentd agent;
    if (auto why = Unusable(Room::FileSizeLimit, ""); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(StartBehind(agent, {"prlimit", "--fsize=16384:unlimited", "--"})) << agent.log();
    Client c(agent);
    std::string acknowledged;
    bool refused = false;
    for (int i = 0; i < 400 && !refused; ++i) {
        std::string v = std::to_string(i) + std::string(240, 'x');
        if (c.setText(kDescr, v))
            acknowledged = v;
        else
            refused = true;
    }
    ASSERT_TRUE(refused) << "the state file never ran out of room";

    Pipe p(agent.socketPath);
    cva::HelloReq hello;
    hello.name = "OneTurn";
    ASSERT_EQ(p.exchange(cva::RequestFrame(hello), 1).size(), 1u);
    cva::Oid descr(kDescr.begin(), kDescr.end()), entry(kFreqEntry.begin(), kFreqEntry.end());
    auto handles =
        p.exchange(cva::RequestFrame(cva::GetDataHandleReq{descr}) + cva::RequestFrame(cva::FindEntryReq{entry}), 2);
    ASSERT_EQ(handles.size(), 2u);
    cva::Reader h1(handles[0].rest), h2(handles[1].rest);
    uint32_t data = h1.u32(), table = h2.u32();

    // The set and the add cannot be stored; the read after them and the
    // look-up of the added row are answered as if they never happened, and
    // the second add, refused at first because of the first, is worked out
    // again: it would be a change too, and is refused as one.
    cva::Value big;
    big.syntax = SNMP_SYNTAX_OCTETS;
    big.bytes = std::string(250, 'q');
    cva::SetDataReq set;
    set.data = data;
    set.value = big;
    auto answers = p.exchange(cva::RequestFrame(set) + cva::RequestFrame(cva::GetDataReq{data}) +
                                  cva::RequestFrame(cva::AddInstanceReq{entry, {9}}) +
                                  cva::RequestFrame(cva::FindInstanceReq{table, {9}}) +
                                  cva::RequestFrame(cva::AddInstanceReq{entry, {9}}),
                              5);
    ASSERT_EQ(answers.size(), 5u);
    std::vector<std::pair<uint8_t, uint32_t>> got;
    for (const auto &a : answers) got.push_back({a.op, a.code});
    EXPECT_EQ(got, (std::vector<std::pair<uint8_t, uint32_t>>{{cva::OpSetData, CVA_ERR_STORAGE},
                                                              {cva::OpGetData, CVA_OK},
                                                              {cva::OpAddInstance, CVA_ERR_STORAGE},
                                                              {cva::OpFindInstance, CVA_ERR_NO_SUCH_INSTANCE},
                                                              {cva::OpAddInstance, CVA_ERR_STORAGE}}));
    cva::DataReply value;
    cva::Reader r(answers[1].rest);
    ASSERT_TRUE(cva::DecodeFields(r, value));
    EXPECT_EQ(value.value.bytes, acknowledged);
    EXPECT_EQ(c.getText(kDescr), acknowledged);
    OidArg nine({9});
    EXPECT_EQ(CvaFindEntryInstance(c.agent, c.table(), &nine), 0u);
}

// A journal of more than 4 MiB, almost all of it history of one value.
void WriteHistory(const std::string &path) {
    cva::Journal j;
    std::string error;
    size_t dropped = 0;
    ASSERT_TRUE(j.open(
        path, [](const std::string &) {}, error, dropped))
        << error;
    cva::Oid descr(kDescr.begin(), kDescr.end());
    for (int i = 0; i < 16000; ++i) {
        cva::Writer w;
        w.u8(cva::RecSet);
        w.oid(descr);
        cva::Value v;
        v.syntax = SNMP_SYNTAX_OCTETS;
        v.bytes = std::to_string(i) + std::string(250 - std::to_string(i).size(), 'h');
        w.value(v);
        j.append(w.data());
    }
    ASSERT_TRUE(j.flush(error)) << error;
    ASSERT_GT(j.size(), 4u << 20);
}

TEST(AgentStorage, StateFolderItCannotWriteIsRetriedRarely) {
    Corvagentd agent;
    const std::string stateDir = agent.dir.file("state");
    ASSERT_EQ(mkdir(stateDir.c_str(), 0700), 0);
    agent.statePath = stateDir + "/state.journal";
    WriteHistory(agent.statePath);
    const auto bigSize = testsupport::ReadFile(agent.statePath).size();
    // The file stays writable, its folder does not: no compaction can be
    // written beside it. Root may write anyway unless it runs without its
    // capabilities.
    ASSERT_EQ(chmod(stateDir.c_str(), 0500), 0);
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        if (RunCommand({"setpriv", "--version"}).exitCode != 0)
            GTEST_SKIP() << "as root, a folder it may not write needs setpriv (util-linux) to drop capabilities";
        prefix = {"setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"};
    }
    ASSERT_TRUE(StartBehind(agent, prefix)) << agent.log();

    // Every request is a loop turn; the compaction must not follow each one.
    Client c(agent);
    ASSERT_TRUE(c.setText(kDescr, "kept")) << LastErrorText();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int reads = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(c.getText(kDescr), "kept");
        ++reads;
    }
    ASSERT_GT(reads, 20);
    size_t tries = Count(agent.log(), "cannot compact state file");
    EXPECT_GE(tries, 2u) << agent.log();
    EXPECT_LE(tries, 4u) << agent.log();

    // Writable again: a later try succeeds without a restart.
    ASSERT_EQ(chmod(stateDir.c_str(), 0700), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (testsupport::ReadFile(agent.statePath).size() >= bigSize && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(testsupport::ReadFile(agent.statePath).size(), 64u * 1024) << agent.log();
    ASSERT_TRUE(agent.stop()) << agent.log();
    ASSERT_TRUE(agent.restart()) << agent.log();
    Client after(agent, "AfterRestart");
    EXPECT_EQ(after.getText(kDescr), "kept");
}

} // namespace
