// Where the daemon and the client library look for the control socket.
#pragma once

#include <string>

namespace cva {

// The agent's default control socket: CORVAGENT_DEFAULT_SOCKET for root;
// for other users $XDG_RUNTIME_DIR/corvagent/control.sock when that is set.
std::string DefaultSocketPath();

} // namespace cva
