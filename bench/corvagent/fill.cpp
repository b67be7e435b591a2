// Adds rows FIRST .. FIRST+COUNT-1 to speakerFreqEntry of the agent at
// $CORVAGENT_SOCKET, enables them and gives each a description, using
// WORKERS connections in parallel processes.
//   corvagent_fill COUNT [WORKERS] [FIRST]
#include "corvagent.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Handles rows first up to but not including last over one connection of its own. The result
// becomes the child's exit status, and the first failing call ends it with 1.
static int Work(uint32_t first, uint32_t last) {
    CvaInitialize();
    CVA_HANDLE a = CvaConnect("BenchFill", 0, 0, 0);
    if (!a) {
        char buf[512];
        fprintf(stderr, "corvagent_fill: %s\n", CvaGetErrorText(CvaGetLastError(), buf, sizeof buf));
        return 1;
    }
    smiUINT32 entry[] = {1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1};
    smiOID eo{11, entry};
    for (uint32_t i = first; i < last; ++i) {
        smiOID io{1, &i};
        CVA_HANDLE inst = 0;
        CVA_HANDLE t = CvaAddEntryInstance(a, 0, 0, &eo, &io, &inst);
        if (!t || !CvaSetEntryInstanceState(a, 0, t, inst, CVA_INSTANCE_ENABLED)) return 1;
        smiUINT32 leaf[] = {1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1, 2, i};
        smiOID lo{13, leaf};
        CVA_HANDLE d = CvaGetDataHandle(a, 0, &lo);
        std::string text = "tone " + std::to_string(i);
        smiVALUE v{};
        v.syntax = SNMP_SYNTAX_OCTETS;
        // The value borrows text's buffer, so text must stay alive and unchanged until CvaSetData
        // returns.
        v.value.string = {uint32_t(text.size()), reinterpret_cast<smiBYTE *>(text.data())};
        if (!d || !CvaSetData(a, 0, d, &v)) return 1;
    }
    CvaDisconnect(a);
    CvaCleanup();
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: corvagent_fill COUNT [WORKERS] [FIRST]\n");
        return 2;
    }
    uint32_t count = uint32_t(strtoul(argv[1], nullptr, 10));
    uint32_t workers = argc > 2 ? uint32_t(strtoul(argv[2], nullptr, 10)) : 1;
    uint32_t first = argc > 3 ? uint32_t(strtoul(argv[3], nullptr, 10)) : 1;
    if (workers == 0) workers = 1;
    // Rounded up so that no row is left over: 10 rows for 4 workers give 3 each, and the last
    // worker gets 1.
    uint32_t per = (count + workers - 1) / workers;
    for (uint32_t w = 0; w < workers; ++w) {
        uint32_t lo = first + w * per, hi = std::min(first + count, lo + per);
        // Rounding up can use up the rows early: 5 rows from 1 for 4 workers make 1-2, 3-4 and 5,
        // and the fourth would start at 7.
        if (lo >= hi) break;
        // _exit keeps the child out of the rest of this loop and out of the parent's exit
        // handlers.
        if (fork() == 0) _exit(Work(lo, hi));
    }
    int rc = 0, status;
    while (wait(&status) > 0)
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
    return rc;
}
