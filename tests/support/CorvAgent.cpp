/*
 * Builds the command line of a corvagentd child, starts it on a free loopback port and holds it
 * for a test to query, kill or restart. start() fixes the port, modules and extra arguments that
 * command() reads back, so restart() belongs after start(). Both count the agent as up only once
 * Ready() has seen the control socket and an SNMP answer.
 */
#include "CorvAgent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

Corvagentd::Corvagentd()
    : socketPath(dir.file("control.sock")), statePath(dir.file("state.journal")), logPath(dir.file("corvagentd.log")) {}

std::vector<std::string> Corvagentd::command() const {
    std::vector<std::string> argv = {BinDir() + "/corvagentd",
                                     "--foreground",
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(port),
                                     "--control",
                                     socketPath,
                                     "--state",
                                     statePath};
    if (communityOptions) argv.insert(argv.end(), {"--read-community", readCommunity, "--write-community", writeCommunity});
    for (const auto &m : modules) {
        argv.push_back("--module");
        argv.push_back(m);
    }
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return argv;
}

// Polls for the socket path every 20 ms for at most 15 s and gives up at once when the child has
// exited. The SNMP wait that follows has its own 10 s, so one call can take about 25 s.
static bool Ready(Process &proc, int port, const std::string &community, const std::string &sock) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!proc.running()) return false;
        struct stat st;
        if (stat(sock.c_str(), &st) == 0) return WaitForAgent(port, community, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Corvagentd::start(std::vector<std::string> mods, std::vector<std::string> extra) {
    modules = std::move(mods);
    extraArgs = std::move(extra);
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = FreeUdpPort();
        proc = Process();
        if (!proc.start(command(), logPath)) continue;
        if (Ready(proc, port, readCommunity, socketPath)) return true;
        proc.stop();
    }
    return false;
}

void Corvagentd::kill9() { proc.kill9(); }

bool Corvagentd::stop() {
    // A wait status of 0 means a normal exit with code 0; death by a signal, or no child to stop
    // (-1), gives false.
    int status = proc.stop(15);
    return status == 0;
}

bool Corvagentd::restart() {
    // The assignment stops and reaps a child that still runs, so the old agent has let go of the
    // port before the new one binds it.
    proc = Process();
    if (!proc.start(command(), logPath)) return false;
    return Ready(proc, port, readCommunity, socketPath);
}

std::vector<std::string> Corvagentd::clientEnv() const { return {"CORVAGENT_SOCKET=" + socketPath}; }

void Corvagentd::useInThisProcess() const { setenv("CORVAGENT_SOCKET", socketPath.c_str(), 1); }

std::string Corvagentd::target() const { return "udp:127.0.0.1:" + std::to_string(port); }

std::string Corvagentd::log() const { return ReadFile(logPath); }

} // namespace testsupport
