// The agentx-* settings of the configuration file, and the AgentX parts
// they add to the server.
#pragma once

#include "server.h"

#include <optional>
#include <string>
#include <vector>

namespace cva::agentx {

struct Settings {
    std::optional<std::string> master;  // agentx-master
    std::vector<std::string> listen;    // agentx-listen, repeatable
    bool listenAny = false;             // agentx-listen-any yes: TCP beyond loopback
    unsigned timeoutSec = 1;            // agentx-timeout
    std::optional<std::string> owner, group; // agentx-socket-owner, -group
    std::optional<unsigned> mode;            // agentx-socket-mode (octal)

    static bool Owns(const std::string &key) { return key.rfind("agentx-", 0) == 0; }
    // One setting; false with error when its key or value is wrong.
    bool set(const std::string &key, const std::string &value, std::string &error);
    // Checks what the settings say together (addresses...).
    bool check(std::string &error) const;
};

// After Server::start: the subagent session and the master's sockets.
bool Start(Server &server, const Settings &settings, std::string &error);

} // namespace cva::agentx
