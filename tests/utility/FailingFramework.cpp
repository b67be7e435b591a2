// Preloaded into quorra by the case runner to make the framework's start,
// disconnect or clean-up fail on demand (QUORRA_TEST_FAIL holds the words
// init, disconnect, cleanup). The real framework cannot be made to fail
// there; everything else goes to it unchanged.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "corvagent.h"

namespace {

smiINT32 g_forcedError = 0;

bool Forced(const char *operation) {
    const char *list = std::getenv("QUORRA_TEST_FAIL");
    return list && std::strstr(list, operation);
}

template <typename F>
F Next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

smiUINT32 CvaInitialize(void) {
    if (Forced("init")) {
        g_forcedError = CVA_ERR_OUT_OF_MEMORY;
        return 0;
    }
    return Next<smiUINT32 (*)()>("CvaInitialize")();
}

smiUINT32 CvaDisconnect(CVA_HANDLE agent) {
    if (Forced("disconnect")) {
        g_forcedError = CVA_ERR_CONNECTION_LOST;
        return 0;
    }
    return Next<smiUINT32 (*)(CVA_HANDLE)>("CvaDisconnect")(agent);
}

smiUINT32 CvaCleanup(void) {
    if (Forced("cleanup")) {
        g_forcedError = CVA_ERR_NOT_INITIALIZED;
        return 0;
    }
    return Next<smiUINT32 (*)()>("CvaCleanup")();
}

smiINT32 CvaGetLastError(void) {
    if (g_forcedError) return g_forcedError;
    return Next<smiINT32 (*)()>("CvaGetLastError")();
}

} // extern "C"
