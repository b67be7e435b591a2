/*
 * Picks a per-user socket path only for a non-root user whose XDG_RUNTIME_DIR is absolute.
 */
#include "paths.h"

#include "corvagent.h"

#include <unistd.h>

#include <cstdlib>

namespace cva {

std::string DefaultSocketPath() {
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    if (geteuid() != 0 && xdg && *xdg == '/') return std::string(xdg) + "/corvagent/control.sock";
    return CORVAGENT_DEFAULT_SOCKET;
}

} // namespace cva
