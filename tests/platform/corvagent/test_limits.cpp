// The agent's control socket under many idle connections and without free
// file descriptors: other clients still get in, or get a clear refusal, and
// the agent does not spin.
#include "AgentTestUtil.h"
#include "protocol.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace agenttest;
using testsupport::Corvagentd;

namespace {

// Idle connections to the agent's control socket, closed on destruction.
struct Crowd {
    std::vector<int> fds;
    ~Crowd() {
        for (int fd : fds) close(fd);
    }
    // Opens up to n connections; waits while the agent's backlog is full, up
    // to timeoutMs. Each sends hello when given (a registered client that
    // then stays idle). The number open.
    size_t open(const std::string &path, size_t n, int timeoutMs, const std::string &hello = {}) {
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fds.size() < n && std::chrono::steady_clock::now() < end) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) break;
            if (connect(fd, reinterpret_cast<sockaddr *>(&un), sizeof un) != 0) {
                close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (!hello.empty() && send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size())) {
                close(fd);
                continue;
            }
            fds.push_back(fd);
        }
        return fds.size();
    }
};

void SetFileLimit(pid_t pid, rlim_t n) {
    rlimit rl{n, n};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &rl, nullptr), 0) << strerror(errno);
}

// Our own limit must hold the crowd.
void RaiseOwnFileLimit(rlim_t want) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < want) {
        rl.rlim_cur = std::min(want, rl.rlim_max);
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// User plus system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

testsupport::RunResult QuorraClients(const Corvagentd &agent) {
    return testsupport::RunCommand({"timeout", "30", testsupport::BinDir() + "/quorra", "-c"}, agent.clientEnv());
}

TEST(ConnectionLimits, IdleConnectionsDoNotLockOutAClient) {
    RaiseOwnFileLimit(4096);
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    SetFileLimit(agent.proc.pid(), 1024);
    Crowd crowd;
    crowd.open(agent.socketPath, 1100, 10000);
    EXPECT_GE(crowd.fds.size(), 1000u);

    auto start = std::chrono::steady_clock::now();
    auto r = QuorraClients(agent);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(r.out.find("Name: QuorraUtility"), std::string::npos) << r.out << agent.log();
    EXPECT_LT(seconds, 5.0);
}

TEST(ConnectionLimits, NoFreeDescriptorMeansARefusalNotASpin) {
    RaiseOwnFileLimit(4096);
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    // Registered clients that stay, fewer than one user may have: none may
    // be closed to make room.
    cva::HelloReq hello;
    hello.name = "crowd";
    Crowd crowd;
    ASSERT_EQ(crowd.open(agent.socketPath, 60, 5000, cva::RequestFrame(hello)), 60u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Now no descriptor number below the limit is free (the agent's own and
    // the crowd's take 0 to 66), and one more connection waits.
    SetFileLimit(agent.proc.pid(), 64);
    Crowd waiting;
    ASSERT_EQ(waiting.open(agent.socketPath, 1, 1000), 1u);

    double before = CpuSeconds(agent.proc.pid());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_LT(CpuSeconds(agent.proc.pid()) - before, 0.15) << "the agent spins";

    auto r = QuorraClients(agent);
    EXPECT_NE(r.out.find("Agent connection failed:  The agent refused the connection: it has no file descriptor "
                         "free for another connection"),
              std::string::npos)
        << r.out;
    EXPECT_NE(agent.log().find("no file descriptor free for a new connection"), std::string::npos) << agent.log();
    EXPECT_TRUE(agent.proc.running()) << agent.log();

    // Once descriptors are free again, clients get in.
    while (crowd.fds.size() > 10) {
        close(crowd.fds.back());
        crowd.fds.pop_back();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r = QuorraClients(agent);
    EXPECT_NE(r.out.find("Name: QuorraUtility"), std::string::npos) << r.out;
}

TEST(ConnectionLimits, PerUserLimitAndIdleTimeOutCloseWithAReason) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start({"KESTRIX-KXBEEP-MIB"}, {"--max-clients-per-user", "2", "--idle-timeout", "2"}))
        << agent.log();
    agent.useInThisProcess();
    ASSERT_NE(CvaInitialize(), 0u);
    CVA_HANDLE first = CvaConnect("first", 0, 0, 0);
    ASSERT_NE(first, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CVA_HANDLE second = CvaConnect("second", 0, 0, 0);
    ASSERT_NE(second, 0u);
    CVA_HANDLE third = CvaConnect("third", 0, 0, 0); // the first, idle longest, makes room
    ASSERT_NE(third, 0u);
    char name[127];
    EXPECT_NE(CvaEnumModules(third, 1, name, sizeof name, nullptr), 0u);
    EXPECT_EQ(CvaEnumModules(first, 1, name, sizeof name, nullptr), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_AGENT_REFUSED);
    EXPECT_EQ(LastErrorText(), "The agent closed this connection to make room for a newer one of the same user (at "
                               "most 2 connections per user)");
    EXPECT_NE(CvaEnumModules(second, 1, name, sizeof name, nullptr), 0u);

    // Used now and then, a connection stays; idle past the time-out, it goes.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        EXPECT_NE(CvaEnumModules(second, 1, name, sizeof name, nullptr), 0u) << LastErrorText();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(CvaEnumModules(second, 1, name, sizeof name, nullptr), 0u);
    EXPECT_EQ(LastErrorText(), "The agent closed the connection: it was idle for more than 2 seconds");
    CvaCleanup();
    unsetenv(CORVAGENT_SOCKET_ENV);
}

} // namespace
