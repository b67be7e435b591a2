// Loads modules through libnodelib (ALL: every module in the MIB folders,
// going on past failures) and prints every node of the tree in pre-order,
// one line each: OID, name, module, kind, SNMP syntax and the details
// (type as named, base type, ranges, named numbers, hint, units, access,
// status, indexes, augments, default). Failures go to standard error, one
// line each. Used to compare the two parsers on a large collection:
//   nodelib_dump ALL >own.txt; NODELIB_PARSER=netsnmp nodelib_dump ALL >netsnmp.txt
// The names of unnamed nodes depend on the load order, so they are printed
// without their number.
#include "nodelib.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Name(const std::string &n) { return n.rfind("anonymous#", 0) == 0 ? std::string("anonymous#") : n; }

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "ALL") == 0) {
            for (const auto &m : nodelib::AvailableModules())
                if (!TmxLoadModule(m.c_str())) std::fprintf(stderr, "%s\n", nodelib::LastLoadError().c_str());
        } else if (!TmxLoadModule(argv[i])) {
            std::fprintf(stderr, "%s\n", nodelib::LastLoadError().c_str());
        }
    }
    for (TMX_NODE n = TmxMapStrToNode(nullptr); n; n = nodelib::NextInPreOrder(n)) {
        nodelib::NodeInfo info;
        nodelib::NodeDetails d;
        if (!nodelib::GetNodeInfo(n, info) || !nodelib::GetNodeDetails(n, d)) continue;
        std::string line;
        for (size_t i = 0; i < info.oid.size(); ++i) line += (i ? "." : "") + std::to_string(info.oid[i]);
        line += " " + Name(info.name) + " " + info.module + " kind=" + std::to_string(int(info.kind)) +
                " syntax=" + std::to_string(info.syntax) + " type=" + d.syntax + "/" + d.baseType + " ranges=";
        for (const auto &r : d.ranges) line += std::to_string(r.low) + ".." + std::to_string(r.high) + "|";
        line += " enums=";
        for (const auto &e : d.namedNumbers) line += e.name + "(" + std::to_string(e.value) + ")";
        line +=
            " hint=" + d.displayHint + " units=" + d.units + " access=" + d.access + " status=" + d.status + " index=";
        for (const auto &x : d.indexes) line += x + ",";
        line += std::string(d.impliedLast ? "implied" : "") + " augments=" + d.augments + " defval=" + d.defaultValue;
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
