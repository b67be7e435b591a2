// Loads every module named on the command line through libnodelib and walks
// the whole node tree, reading each node's name and OID as the window's tree
// and the formatters do. Prints the number of nodes.
#include "nodelib.h"

#include <cstdio>

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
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
    std::printf("%lu\n", nodes);
    return 0;
}
