// corvagentd's command line, configuration file and start-up errors.
#include "AgentTestUtil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace agenttest;
using testsupport::Corvagentd;
using testsupport::RunCommand;

namespace {

std::string Daemon() { return testsupport::BinDir() + "/corvagentd"; }

TEST(Daemon, HelpAndVersion) {
    auto help = RunCommand({Daemon(), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    for (const char *opt : {"--config", "--listen", "--control", "--state", "--module", "--read-community",
                            "--write-community", "--foreground", "--version"})
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
    auto version = RunCommand({Daemon(), "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("corvagentd ", 0), 0u);
    auto bad = RunCommand({Daemon(), "--frobnicate"});
    // Exit code 2 stands for mistakes in the command line or the configuration file, and 1 for
    // failures while starting up. The tests below hold to the same split.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("--frobnicate"), std::string::npos);
}

// Runs the agent's command with the last arguments changed; it must fail.
testsupport::RunResult StartFails(Corvagentd &a, std::vector<std::string> extra) {
    auto argv = a.command();
    // The additions go to the end of the agent's usual command, so whatever that command already
    // gives comes before them.
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunCommand(argv);
}

TEST(Daemon, StartUpErrorsAreOneClearLine) {
    Corvagentd running;
    ASSERT_TRUE(running.start()) << running.log();
    Corvagentd other;
    // Takes the port of the running agent on purpose, while directory and socket stay its own, so
    // the port is the one thing in conflict.
    other.port = running.port;
    other.modules = {"KESTRIX-KXBEEP-MIB"};

    auto inUse = StartFails(other, {});
    EXPECT_EQ(inUse.exitCode, 1);
    EXPECT_EQ(inUse.err,
              "corvagentd: cannot listen on 127.0.0.1:" + std::to_string(running.port) + ": Address already in use\n");

    // A free port from here on. Otherwise the port could be the reason for the failures that
    // follow.
    other.port = testsupport::FreeUdpPort();
    auto noModule = StartFails(other, {"--module", "NO-SUCH-MIB"});
    EXPECT_EQ(noModule.exitCode, 1);
    EXPECT_EQ(noModule.err.rfind("corvagentd: cannot load MIB module NO-SUCH-MIB: ", 0), 0u) << noModule.err;
    // The text after the module's name is not fixed, but it has to stay on the same line.
    EXPECT_EQ(std::count(noModule.err.begin(), noModule.err.end(), '\n'), 1);

    std::string conf = other.dir.file("bad.conf");
    testsupport::WriteFile(conf, "# comment\n\nlisten 127.0.0.1:1\nfrobnicate yes\n");
    auto badLine = StartFails(other, {"--config", conf});
    EXPECT_EQ(badLine.exitCode, 2);
    EXPECT_EQ(badLine.err, "corvagentd: " + conf + ":4: unknown setting 'frobnicate'\n");

    // Same control socket as a running agent.
    auto sameSocket = RunCommand({Daemon(), "--foreground", "--listen", "127.0.0.1:" + std::to_string(other.port),
                                  "--control", running.socketPath, "--state", other.dir.file("s2")});
    EXPECT_EQ(sameSocket.exitCode, 1);
    EXPECT_EQ(sameSocket.err, "corvagentd: another agent is already running at " + running.socketPath + "\n");
    // ... which still works.
    EXPECT_EQ(Snmp(running, "snmpget", "v2c", "public", {"1.3.6.1.2.1.1.7.0"}).exitCode, 0);
}

TEST(Daemon, ConfigurationFileWithOptionsOverridingIt) {
    Corvagentd agent;
    std::string conf = agent.dir.file("corvagentd.conf");
    // The port and the module here would keep the agent from starting as expected if the file won
    // over the command line. A successful start therefore proves the precedence.
    testsupport::WriteFile(conf, "listen 127.0.0.1:1\n"
                                 "module NOT-LOADED-MIB\n"
                                 "read-community from-file\n"
                                 "sys-location Rack 4\n"
                                 "sys-contact ops@kestrix.example\n");
    agent.readCommunity = "from-file";
    // command() gives --listen and --module, which win over the file; the
    // read community comes from the file when the option is left out.
    agent.writeCommunity = "w";
    ASSERT_TRUE(agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf})) << agent.log();
    // The location also shows that a setting's value runs to the end of the line: "Rack 4" keeps
    // its space.
    auto r = Snmp(agent, "snmpget", "v2c", "from-file", {"1.3.6.1.2.1.1.6.0", "1.3.6.1.2.1.1.4.0"});
    EXPECT_EQ(r.out, ".1.3.6.1.2.1.1.6.0 = STRING: \"Rack 4\"\n.1.3.6.1.2.1.1.4.0 = STRING: \"ops@kestrix.example\"\n");
}

// Finds the agent's process id by connecting to its control socket and asking the kernel who is at
// the other end. For a listening socket that is the process that called listen, so after detaching
// it is the one that stays. Returns 0 when the connection or the query fails.
pid_t PeerPid(const std::string &socketPath) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // The structure is zeroed and the last byte is left alone, so the path stays terminated.
    strncpy(un.sun_path, socketPath.c_str(), sizeof un.sun_path - 1);
    pid_t pid = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&un), sizeof un) == 0) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
    }
    close(fd);
    return pid;
}

TEST(Daemon, DetachesWithoutForeground) {
    testsupport::TempDir dir;
    int port = testsupport::FreeUdpPort();
    std::string sock = dir.file("c.sock");
    auto r = RunCommand({Daemon(), "--listen", "127.0.0.1:" + std::to_string(port), "--control", sock, "--state",
                         dir.file("state"), "--read-community", "public"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // It answers once RunCommand is back: the parent leaves only when serving.
    EXPECT_TRUE(testsupport::WaitForAgent(port, "public", 5000));
    pid_t pid = PeerPid(sock);
    // This has to stop the test: kill with process id 0 would signal the test's own process group.
    ASSERT_GT(pid, 0);
    // Whatever fails below, the detached agent does not outlive the test.
    bool gone = false;
    // The pointer is a dummy and is not dereferenced. It must not be null, because unique_ptr
    // skips its deleter then. The flag is held by reference, so the guard sees its value at the
    // end of the test and does not signal an id that has already been given up.
    std::unique_ptr<void, std::function<void(void *)>> guard(reinterpret_cast<void *>(1), [pid, &gone](void *) {
        if (!gone) kill(pid, SIGKILL);
    });
    // A session of its own means that closing the caller's terminal does not take the agent down.
    EXPECT_NE(getsid(pid), getsid(0));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Signal 0 is not delivered and just tells whether the process exists. The agent gets up to
    // 200 times 10 ms, about two seconds, to leave.
    for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gone = kill(pid, 0) != 0;
    EXPECT_TRUE(gone);
    EXPECT_NE(access(sock.c_str(), F_OK), 0); // it cleans up its socket
}

} // namespace
