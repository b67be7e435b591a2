// Feeds arbitrary text as a MIB module file to libnodelib: the module is
// looked up by the name its text starts with, loaded with whatever it
// imports from our shipped modules, and its tree walked.
#include "nodelib.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Leak checking stays on, with one exception: net-snmp's parser drops some
// of the nodes it has read when a module text is malformed in certain ways
// (an OID value naming a parent without a number, a tree deeper than its
// limit) and keeps no pointer to them, so nothing outside net-snmp can free
// them. Only allocations made while net-snmp reads a module file are
// excused; a leak of ours, or of net-snmp anywhere else, is still reported.
// net-snmp is built without frame pointers: the full unwinder is needed to
// see its reading function on the allocation's stack.
extern "C" const char *__lsan_default_suppressions() { return "leak:netsnmp_read_module\n"; }
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

std::string g_dir;

void Setup() {
    char tmpl[] = "/tmp/fuzz_mibmodule.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_dir = tmpl;
    setenv("MIBDIRS", (g_dir + ":" + KX_SOURCE_MIBS).c_str(), 1);
    atexit([] {
        unlink((g_dir + "/input.txt").c_str());
        rmdir(g_dir.c_str());
    });
}

void WalkAll() {
    // A bounded pre-order walk that also reads each node back.
    TMX_NODE n = TmxMapStrToNode(nullptr);
    for (int steps = 0; n && steps < 100000; ++steps) {
        char name[128];
        smiUINT32 cap = sizeof name;
        if (TmxGetNodeString(n, TMX_KIND_NAME, &cap, name) && TmxMapStrToNode(name) == 0) abort();
        smiUINT32 room[MAXOBJIDSIZE + 1];
        smiOID oid{0, room};
        if (TmxGetNodeOid(n, TMX_KIND_OID, &oid) && TmxMapOidToNode(&oid) == 0) abort();
        nodelib::NodeInfo info;
        nodelib::GetNodeInfo(n, info);
        TMX_NODE next = nodelib::NextInPreOrder(n);
        if (TMX_NODE c = TmxFindNodeChild(n); c && c != next) abort();
        n = next;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_dir.empty()) Setup();
    std::string path = g_dir + "/input.txt";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    // The module name is the text's first word.
    size_t i = 0;
    while (i < size && isspace(data[i])) ++i;
    std::string name;
    while (i < size && (isalnum(data[i]) || data[i] == '-') && name.size() < 64) name += static_cast<char>(data[i++]);
    if (!name.empty() && TmxLoadModule(name.c_str())) WalkAll();
    nodelib::UnloadAll();
    return 0;
}
