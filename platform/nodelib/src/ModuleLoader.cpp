// net-snmp finds nothing itself here: we look the files up (ModuleFinder),
// load each module's imports first, and hand net-snmp one file at a time.
// net-snmp is neither quiet nor thread-safe: the caller holds the library's
// lock, and every message net-snmp logs is captured, never printed.
#include "ModuleLoader.h"

#include "MibText.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <dlfcn.h>

#include <cstring>
#include <set>
#include <vector>

namespace nodelib {
namespace {

// The messages of the load in progress on this thread; everything else
// net-snmp logs is dropped. Per thread because net-snmp logs through one
// process-wide handler that other parts of the process may trigger too.
thread_local std::vector<std::string> *t_capture = nullptr;

class Capture {
public:
    explicit Capture(std::vector<std::string> &into) { t_capture = &into; }
    ~Capture() { t_capture = nullptr; }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
};

// Called from inside net-snmp's C code: nothing may be thrown from here.
int LogCallback(int, int, void *serverArg, void *) {
    auto *msg = static_cast<struct snmp_log_message *>(serverArg);
    if (t_capture && msg && msg->msg) {
        try {
            t_capture->emplace_back(msg->msg);
        } catch (...) {
            // A message lost for want of memory only makes a reason vaguer.
        }
    }
    return 0;
}

void EnsureNetsnmp(Library &lib) {
    if (!lib.logHandlerInstalled) {
        lib.logHandlerInstalled = true;
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
        snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, LogCallback, nullptr);
    }
    if (lib.netsnmpReady) return;
    lib.netsnmpReady = true;
    // Errors are reported (to our handler) so that a failed parse can be
    // told in words; warnings only repeat what the errors say.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 1);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    // Builds the three root nodes only; unlike init_mib() it neither reads
    // MIBDIRS/MIBS nor loads a default module list.
    netsnmp_init_mib_internals();
}

std::string FirstMessage(const std::vector<std::string> &msgs) {
    for (const auto &m : msgs) {
        std::string s = m;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (!s.empty()) return s;
    }
    return {};
}

// netsnmp_unload_module marks a module unread (no_imports = -1) but keeps its
// import list, which unload_all_mibs then walks with that -1 as a count.
// Dropping the list first keeps the module record consistent. Some modules
// share net-snmp's static list of the root nodes instead of a list of their
// own; that one lies inside the library's image and is not ours to free.
void UnloadNetsnmpModule(const std::string &name) {
    int id = which_module(name.c_str());
    if (id < 0) return;
    if (struct module *mp = find_module(id); mp && mp->imports) {
        Dl_info where{};
        if (dladdr(mp->imports, &where) == 0) {
            for (int i = 0; i < mp->no_imports; ++i) free(mp->imports[i].label);
            free(mp->imports);
        }
        mp->imports = nullptr;
        mp->no_imports = 0;
    }
    netsnmp_unload_module(name.c_str());
}

struct Failure {
    uint32_t code = TMX_ERROR_NONE;
    std::string text;
};

// Loads one module after its imports. visiting guards against import cycles.
bool LoadOne(Library &lib, const std::string &name, const std::vector<std::string> &dirs,
             std::set<std::string> &visiting, Failure &fail) {
    if (lib.loadedSet.count(name)) return true;
    if (visiting.count(name)) return true; // a cycle: net-snmp resolves it while parsing
    visiting.insert(name);

    std::string path = lib.finder.find(name, dirs);
    if (path.empty()) {
        fail = {TMX_ERROR_NOT_FOUND, "Cannot find module (" + name + ")"};
        return false;
    }
    std::string text;
    if (int err = 0; !ReadFile(path, 0, text, err)) {
        fail = {TMX_ERROR_UNREADABLE, path + ": " + std::strerror(err)};
        return false;
    }
    mibtext::ModuleHead head;
    if (!mibtext::ScanModule(text, head)) {
        fail = {TMX_ERROR_MODULE_TEXT, path + ": " + head.error};
        return false;
    }
    for (const auto &imp : head.imports) {
        if (imp == name) continue;
        if (!ValidModuleName(imp.c_str())) {
            fail = {TMX_ERROR_MODULE_TEXT, name + ": bad import module name"};
            return false;
        }
        Failure sub;
        if (!LoadOne(lib, imp, dirs, visiting, sub)) {
            fail = {TMX_ERROR_IMPORT, name + ": import " + imp + ": " + sub.text};
            return false;
        }
    }

    std::vector<std::string> msgs;
    int errors = 0;
    {
        Capture capture(msgs);
        int before = get_mib_parse_error_count();
        read_mib(path.c_str());
        errors = get_mib_parse_error_count() - before;
    }

    try {
        bool unlinked = false;
        for (const auto &m : msgs)
            if (m.rfind("Unlinked OID", 0) == 0 || m.rfind("Cannot find module", 0) == 0 ||
                m.rfind("Undefined identifier", 0) == 0)
                unlinked = true;
        if (errors > 0 || unlinked || which_module(name.c_str()) < 0) {
            fail = {TMX_ERROR_MODULE_TEXT, FirstMessage(msgs)};
            if (fail.text.empty()) fail.text = path + ": parse error";
            std::vector<std::string> ignored;
            Capture capture(ignored);
            UnloadNetsnmpModule(name);
            return false;
        }
        lib.loadedSet.insert(name);
        try {
            lib.loaded.push_back(name);
        } catch (...) {
            lib.loadedSet.erase(name);
            throw;
        }
    } catch (...) {
        // net-snmp holds the module but our list does not: drop it there too.
        std::vector<std::string> ignored;
        Capture capture(ignored);
        UnloadNetsnmpModule(name);
        throw;
    }
    lib.tree.markDirty();
    return true;
}

} // namespace

bool ValidModuleName(const char *name) {
    if (!name || !*name || name[0] == '.') return false;
    for (const char *p = name; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    return std::strlen(name) < 256;
}

bool LoadModule(Library &lib, const std::string &name) {
    EnsureNetsnmp(lib);
    const size_t before = lib.loaded.size();
    // Leaves the loaded set as it was: drops the imports this call brought in.
    auto rollback = [&] {
        std::vector<std::string> ignored;
        Capture capture(ignored);
        while (lib.loaded.size() > before) {
            UnloadNetsnmpModule(lib.loaded.back());
            lib.loadedSet.erase(lib.loaded.back());
            lib.loaded.pop_back();
            lib.tree.markDirty();
        }
    };
    std::set<std::string> visiting;
    Failure fail;
    bool ok = false;
    try {
        ok = LoadOne(lib, name, SearchDirs(), visiting, fail);
    } catch (...) {
        rollback(); // the boundary reports the failure
        throw;
    }
    if (ok) {
        lib.lastCode = TMX_ERROR_NONE;
        lib.lastError.clear();
        return true;
    }
    rollback();
    lib.lastCode = fail.code;
    lib.lastError = std::move(fail.text);
    return false;
}

void UnloadAllModules(Library &lib) {
    // Module by module rather than shutdown_mib(): net-snmp's shutdown and
    // re-initialisation leaks its tables on every round.
    {
        std::vector<std::string> ignored;
        Capture capture(ignored);
        for (auto it = lib.loaded.rbegin(); it != lib.loaded.rend(); ++it) UnloadNetsnmpModule(*it);
    }
    lib.loaded.clear();
    lib.loadedSet.clear();
    lib.tree.clear();
    lib.finder.clear();
    lib.lastCode = TMX_ERROR_NONE;
    lib.lastError.clear();
}

} // namespace nodelib
