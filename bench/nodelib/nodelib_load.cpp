// Loads every module named on the command line through libnodelib (ALL:
// every module in the MIB folders, going on past failures, as
// snmptranslate -m ALL does) and walks the whole node tree, reading each
// node's name and OID as the window's tree and the formatters do. Prints the
// number of nodes; with ALL also how many modules loaded and failed, and
// each failure's reason on standard error.
#include "nodelib.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    unsigned failed = 0, loaded = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "ALL") == 0) {
            for (const auto &m : nodelib::AvailableModules()) {
                if (TmxLoadModule(m.c_str())) {
                    ++loaded;
                } else {
                    ++failed;
                    std::fprintf(stderr, "%s\n", nodelib::LastLoadError().c_str());
                }
            }
            continue;
        }
        if (!TmxLoadModule(argv[i])) {
            std::printf("cannot load %s: %s\n", argv[i], nodelib::LastLoadError().c_str());
            return 1;
        }
    }
    unsigned long nodes = 0;
    TMX_NODE n = TmxMapStrToNode(nullptr);
    while (n) {
        char name[256];
        smiUINT32 cap = 100;
        TmxGetNodeString(n, TMX_KIND_NAME, &cap, name);
        smiUINT32 room[MAXOBJIDSIZE + 1];
        smiOID oid{0, room};
        TmxGetNodeOid(n, TMX_KIND_OID, &oid);
        ++nodes;
        n = nodelib::NextInPreOrder(n);
    }
    if (loaded + failed)
        std::printf("%lu nodes, %u modules loaded, %u failed\n", nodes, loaded, failed);
    else
        std::printf("%lu\n", nodes);
    return 0;
}
