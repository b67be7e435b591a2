// A real corvagentd for tests: foreground, on a free loopback UDP port, with
// its control socket and state file in a folder of its own.
#pragma once

#include "TestSupport.h"

#include <string>
#include <vector>

namespace testsupport {

struct Corvagentd {
    TempDir dir;
    Process proc;
    int port = 0;
    std::string socketPath; // dir/control.sock
    std::string statePath;  // dir/state.journal
    std::string logPath;    // dir/corvagentd.log (its stderr)
    std::string readCommunity = "public";
    std::string writeCommunity = "private";
    // false: the communities come from a configuration file (readCommunity
    // still says which one start() waits with).
    bool communityOptions = true;
    std::vector<std::string> modules;
    std::vector<std::string> extraArgs;

    Corvagentd();
    // Starts the agent and waits until it answers SNMP and its control
    // socket exists. Picks another port if the first one was taken meanwhile.
    bool start(std::vector<std::string> modules = {"KESTRIX-KXBEEP-MIB"}, std::vector<std::string> extraArgs = {});
    // The command line start() runs (for tests of the options themselves).
    std::vector<std::string> command() const;
    void kill9();
    // Graceful stop (SIGTERM); true when it exited with status 0.
    bool stop();
    // Starts again with the same port, socket, state file and modules.
    bool restart();
    // CORVAGENT_SOCKET=<socketPath>, for clients started as processes.
    std::vector<std::string> clientEnv() const;
    // Points this process's libcorvagent at the agent.
    void useInThisProcess() const;
    // "udp:127.0.0.1:<port>" for the net-snmp tools.
    std::string target() const;
    std::string log() const;
};

} // namespace testsupport
