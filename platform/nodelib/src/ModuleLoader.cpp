// net-snmp finds nothing itself here: we look the files up (ModuleFinder),
// load each module's imports first, and hand net-snmp one file at a time.
// net-snmp is neither quiet nor thread-safe: the caller holds the library's
// lock, and every message net-snmp logs is captured, never printed.
#include "ModuleLoader.h"

#include "MibText.h"
#include "SmiParser.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "NetSnmpLazy.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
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

// Modules that were renamed or split up, and where their definitions live
// now: what net-snmp looks for when a module imports from an old name that
// is not installed. An entry with a tag applies to the imported descriptors
// it names: the whole descriptor when prefix is 0, else its first prefix
// characters. Without a tag it applies to every descriptor.
struct Replacement {
    const char *old;
    const char *now;
    const char *tag;
    size_t prefix;
};
constexpr Replacement kReplacements[] = {
    {"RFC1065-SMI", "RFC1155-SMI", nullptr, 0},
    {"RFC1066-MIB", "RFC1156-MIB", nullptr, 0},
    {"RFC1156-MIB", "RFC1158-MIB", nullptr, 0},
    {"RFC1158-MIB", "RFC1213-MIB", nullptr, 0},
    {"RFC1155-SMI", "SNMPv2-SMI", nullptr, 0},
    {"RFC1213-MIB", "SNMPv2-SMI", "mib-2", 0},
    {"RFC1213-MIB", "SNMPv2-MIB", "sys", 3},
    {"RFC1213-MIB", "IF-MIB", "if", 2},
    {"RFC1213-MIB", "IP-MIB", "ip", 2},
    {"RFC1213-MIB", "IP-MIB", "icmp", 4},
    {"RFC1213-MIB", "TCP-MIB", "tcp", 3},
    {"RFC1213-MIB", "UDP-MIB", "udp", 3},
    {"RFC1213-MIB", "SNMPv2-SMI", "transmission", 0},
    {"RFC1213-MIB", "SNMPv2-MIB", "snmp", 4},
    {"RFC1231-MIB", "TOKENRING-MIB", nullptr, 0},
    {"RFC1271-MIB", "RMON-MIB", nullptr, 0},
    {"RFC1286-MIB", "SOURCE-ROUTING-MIB", "dot1dSr", 7},
    {"RFC1286-MIB", "BRIDGE-MIB", nullptr, 0},
    {"RFC1315-MIB", "FRAME-RELAY-DTE-MIB", nullptr, 0},
    {"RFC1316-MIB", "CHARACTER-MIB", nullptr, 0},
    {"RFC1406-MIB", "DS1-MIB", nullptr, 0},
    {"RFC-1213", "RFC1213-MIB", nullptr, 0},
};

bool Applies(const Replacement &r, const std::string &descriptor) {
    if (!r.tag) return true;
    if (r.prefix == 0) return descriptor == r.tag;
    return descriptor.compare(0, r.prefix, r.tag, r.prefix) == 0;
}

// The modules that stand in for old, a module not installed, given what is
// imported from it; empty when old was never replaced. The same choice as
// net-snmp makes: per descriptor the first entry that applies, and the first
// entry of all for a descriptor that none applies to.
std::vector<std::string> ReplacementsFor(const std::string &old, const std::vector<std::string> &descriptors) {
    std::vector<std::string> out;
    auto add = [&](const char *m) {
        if (std::find(out.begin(), out.end(), m) == out.end()) out.emplace_back(m);
    };
    const Replacement *first = nullptr;
    for (const auto &r : kReplacements)
        if (old == r.old) {
            first = &r;
            break;
        }
    if (!first) return out;
    if (descriptors.empty()) add(first->now);
    for (const auto &d : descriptors) {
        const Replacement *match = nullptr;
        for (const auto &r : kReplacements)
            if (old == r.old && Applies(r, d)) {
                match = &r;
                break;
            }
        add((match ? match : first)->now);
    }
    return out;
}

// "MODULE (FILE)" or "MODULE (FILE:LINE)", the head of a reason.
std::string Where(const std::string &module, const std::string &path, uint32_t line) {
    return module + " (" + path + (line ? ":" + std::to_string(line) : std::string()) + ")";
}

// The module that stands in for old for one imported descriptor, or null
// when old was never replaced.
const char *ReplacementFor(const std::string &old, const std::string &descriptor) {
    const Replacement *first = nullptr;
    for (const auto &r : kReplacements)
        if (old == r.old) {
            if (!first) first = &r;
            if (Applies(r, descriptor)) return r.now;
        }
    return first ? first->now : nullptr;
}

// Drops a module from whichever parser holds it.
void UnloadFrom(Library &lib, const std::string &name) {
    if (lib.native)
        lib.native->unload(name);
    else
        UnloadNetsnmpModule(name);
}

// Reads the module with our own parser into lib.native; false with fail set
// when the text is not a module we can place.
bool ReadOwn(Library &lib, const std::string &name, const std::string &path, const std::string &text,
             const mibtext::ModuleHead &head, Failure &fail) {
    smi::Module parsed;
    uint32_t line = 0;
    std::string error;
    if (!smi::Parse(text, parsed, line, error)) {
        fail = {TMX_ERROR_MODULE_TEXT, Where(name, path, line) + ": " + error};
        return false;
    }
    std::vector<NativeTree::Import> imports;
    for (size_t i = 0; i < head.imports.size(); ++i) {
        const std::string &from = head.imports[i];
        const bool loaded = lib.loadedSet.count(from) != 0;
        for (const auto &d : head.importedNames[i]) {
            int id = -1;
            if (loaded) {
                id = lib.native->moduleId(from);
            } else if (const char *now = ReplacementFor(from, d)) {
                id = lib.native->moduleId(now);
            }
            imports.push_back({d, id, head.importLines[i], from});
        }
    }
    if (!lib.native->add(name, path, parsed, imports, line, error)) {
        fail = {TMX_ERROR_MODULE_TEXT, Where(name, path, line) + ": " + error};
        return false;
    }
    return true;
}

// Macros and types that net-snmp's parser knows by itself. A module that
// imports only these from a module that is not installed (RFC1212's
// OBJECT-TYPE, say) parses all the same, as it does with net-snmp.
bool OnlyBuiltIns(const std::vector<std::string> &names) {
    static const char *const kBuiltIn[] = {"OBJECT-TYPE",
                                           "TRAP-TYPE",
                                           "NOTIFICATION-TYPE",
                                           "OBJECT-IDENTITY",
                                           "MODULE-IDENTITY",
                                           "MODULE-COMPLIANCE",
                                           "AGENT-CAPABILITIES",
                                           "OBJECT-GROUP",
                                           "NOTIFICATION-GROUP",
                                           "TEXTUAL-CONVENTION",
                                           "Counter",
                                           "Gauge",
                                           "TimeTicks",
                                           "IpAddress",
                                           "NetworkAddress",
                                           "Opaque",
                                           "Integer32",
                                           "Counter32",
                                           "Gauge32",
                                           "Counter64",
                                           "Unsigned32",
                                           "UInteger32",
                                           "NsapAddress",
                                           "BITS"};
    if (names.empty()) return false;
    for (const auto &n : names)
        if (std::find(std::begin(kBuiltIn), std::end(kBuiltIn), n) == std::end(kBuiltIn)) return false;
    return true;
}

std::string Joined(const std::vector<std::string> &dirs) {
    std::string out;
    for (const auto &d : dirs) out += (out.empty() ? "" : ", ") + d;
    return out;
}

// Messages of net-snmp that concern a module other than the one being read:
// an AGENT-CAPABILITIES or MODULE-COMPLIANCE clause naming a module that is
// not loaded. net-snmp counts them as errors but builds the module all the
// same, and so do we.
bool AboutAbsentModule(const std::string &m) {
    return m.rfind("Module not found (", 0) == 0 || m.rfind("Unknown module (", 0) == 0;
}

// net-snmp's first real complaint about the module, as "MODULE (FILE:LINE):
// what". Its messages end in ": At line N in FILE"; an unlinked node is
// placed by finding its definition in the text.
std::string ParseReason(const std::string &module, const std::string &path, const std::string &text,
                        const std::vector<std::string> &msgs) {
    for (const auto &raw : msgs) {
        std::string m = raw;
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
        if (m.empty() || AboutAbsentModule(m) || m.rfind("MIB search path:", 0) == 0) continue;
        uint32_t line = 0;
        if (size_t at = m.rfind(": At line "); at != std::string::npos) {
            line = static_cast<uint32_t>(std::strtoul(m.c_str() + at + 10, nullptr, 10));
            m.erase(at);
        } else if (m.rfind("Unlinked OID in ", 0) == 0) {
            // "Unlinked OID in MODULE: label ::= { parent n }"
            size_t colon = m.find(": ");
            size_t end = colon == std::string::npos ? colon : m.find(' ', colon + 2);
            if (end != std::string::npos) {
                mibtext::Definition def;
                if (mibtext::FindDefinition(text, std::string_view(m).substr(colon + 2, end - colon - 2), def))
                    line = def.line;
                m = "no parent for " + m.substr(colon + 2);
            }
        }
        return Where(module, path, line) + ": " + m;
    }
    return Where(module, path, 0) + ": the module text has errors";
}

// The modules whose imports are being loaded, outermost first: an import
// of one of them is a cycle.
struct Walk {
    std::vector<std::string> chain;
};

// Why no module file was found when a file by the module's name is there
// all the same: "" when there is none, else what is wrong with it.
Failure UnusableFile(const std::string &name, const std::vector<std::string> &dirs) {
    for (const auto &dir : dirs)
        for (const char *ext : {"", ".txt", ".mib", ".my", ".MIB"}) {
            const std::string path = dir + "/" + name + ext;
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            std::string head;
            if (int err = 0; !ReadFile(path, 65536, head, err))
                return {TMX_ERROR_UNREADABLE, Where(name, path, 0) + ": the file cannot be read: " + std::strerror(err)};
            if (head.find_first_not_of(" \t\r\n") == std::string::npos)
                return {TMX_ERROR_MODULE_TEXT, Where(name, path, 0) + ": the file is empty"};
            if (head.find('\0') != std::string::npos)
                return {TMX_ERROR_MODULE_TEXT, Where(name, path, 0) + ": the file is not text (binary data)"};
            return {TMX_ERROR_MODULE_TEXT,
                    Where(name, path, 0) + ": the file does not start with \"" + name + " DEFINITIONS ::= BEGIN\""};
        }
    return {};
}

// Loads one module after its imports.
bool LoadOne(Library &lib, const std::string &name, const std::vector<std::string> &dirs, Walk &walk,
             Failure &fail) {
    if (lib.loadedSet.count(name)) return true;

    std::string path = lib.finder.find(name, dirs);
    if (path.empty()) {
        fail = UnusableFile(name, dirs);
        if (fail.code == TMX_ERROR_NONE)
            fail = {TMX_ERROR_NOT_FOUND, "Cannot find module (" + name + ") in the MIB folders: " + Joined(dirs)};
        return false;
    }
    std::string text;
    if (int err = 0; !ReadFile(path, 0, text, err)) {
        fail = {TMX_ERROR_UNREADABLE, Where(name, path, 0) + ": " + std::strerror(err)};
        return false;
    }
    mibtext::ModuleHead head;
    if (!mibtext::ScanModule(text, head)) {
        fail = {TMX_ERROR_MODULE_TEXT, Where(name, path, head.errorLine) + ": " + head.error};
        return false;
    }
    walk.chain.push_back(name);
    struct Pop {
        Walk &w;
        ~Pop() { w.chain.pop_back(); }
    } pop{walk};
    std::vector<std::string> builtInOnly; // absent modules it imports only built-ins from
    for (size_t i = 0; i < head.imports.size(); ++i) {
        const std::string &imp = head.imports[i];
        const std::string where = Where(name, path, head.importLines[i]);
        if (imp == name) {
            fail = {TMX_ERROR_IMPORT, where + ": the module imports from itself"};
            return false;
        }
        if (!ValidModuleName(imp.c_str())) {
            fail = {TMX_ERROR_MODULE_TEXT, where + ": bad import module name"};
            return false;
        }
        if (auto on = std::find(walk.chain.begin(), walk.chain.end(), imp); on != walk.chain.end()) {
            std::string cycle;
            for (auto it = on; it != walk.chain.end(); ++it) cycle += *it + " -> ";
            fail = {TMX_ERROR_IMPORT, where + ": import cycle: " + cycle + imp};
            return false;
        }
        if (!lib.loadedSet.count(imp) && lib.finder.find(imp, dirs).empty()) {
            // Not installed: an old name whose definitions moved elsewhere.
            auto now = ReplacementsFor(imp, head.importedNames[i]);
            if (now.empty() && OnlyBuiltIns(head.importedNames[i])) {
                builtInOnly.push_back(imp);
                continue;
            }
            if (now.empty()) {
                fail = {TMX_ERROR_IMPORT,
                        where + ": imports from " + imp + ", which is in none of the MIB folders: " + Joined(dirs)};
                return false;
            }
            for (const auto &r : now) {
                Failure sub;
                if (!LoadOne(lib, r, dirs, walk, sub)) {
                    fail = {TMX_ERROR_IMPORT,
                            where + ": imports from " + imp + ", replaced by " + r + ", which failed: " + sub.text};
                    return false;
                }
            }
            continue;
        }
        Failure sub;
        if (!LoadOne(lib, imp, dirs, walk, sub)) {
            fail = {TMX_ERROR_IMPORT, where + ": imports from " + imp + ", which failed: " + sub.text};
            return false;
        }
    }

    if (lib.native) {
        if (!ReadOwn(lib, name, path, text, head, fail)) return false;
        try {
            lib.loadedSet.insert(name);
            lib.loaded.push_back(name);
        } catch (...) {
            lib.loadedSet.erase(name);
            lib.native->unload(name);
            throw;
        }
        lib.tree.markDirty();
        return true;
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
        for (const auto &m : msgs) {
            bool expected = false;
            for (const auto &b : builtInOnly) expected = expected || m.rfind("Cannot find module (" + b + ")", 0) == 0;
            if (expected || AboutAbsentModule(m)) {
                --errors;
                continue;
            }
            if (m.rfind("Unlinked OID", 0) == 0 || m.rfind("Cannot find module", 0) == 0 ||
                m.rfind("Undefined identifier", 0) == 0)
                unlinked = true;
        }
        if (errors > 0 || unlinked || which_module(name.c_str()) < 0) {
            fail = {TMX_ERROR_MODULE_TEXT, ParseReason(name, path, text, msgs)};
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
    if (lib.loaded.empty()) {
        // Which parser reads the modules is chosen while none is loaded:
        // our own, or net-snmp's with NODELIB_PARSER=netsnmp.
        const char *parser = getenv("NODELIB_PARSER");
        if (!parser || std::strcmp(parser, "netsnmp") != 0) {
            if (!lib.native) {
                lib.native = std::make_unique<NativeTree>();
                lib.tree.setSource(lib.native.get());
            }
        } else if (lib.native) {
            lib.native.reset();
            lib.tree.setSource(nullptr);
        }
    }
    if (!lib.native) EnsureNetsnmp(lib);
    const size_t before = lib.loaded.size();
    // Leaves the loaded set as it was: drops the imports this call brought in.
    auto rollback = [&] {
        std::vector<std::string> ignored;
        Capture capture(ignored);
        while (lib.loaded.size() > before) {
            UnloadFrom(lib, lib.loaded.back());
            lib.loadedSet.erase(lib.loaded.back());
            lib.loaded.pop_back();
            lib.tree.markDirty();
        }
    };
    Walk walk;
    Failure fail;
    bool ok = false;
    try {
        ok = LoadOne(lib, name, SearchDirs(), walk, fail);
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

std::vector<Diagnostic> CheckModuleText(Library &lib, const std::string &name) {
    std::vector<Diagnostic> out;
    const std::vector<std::string> dirs = SearchDirs();
    if (!lib.loadedSet.count(name) && !LoadModule(lib, name)) {
        // "MODULE (FILE[:LINE]): what" or a reason that names no file.
        Diagnostic d{name, "", 0, 1, lib.lastError};
        const std::string head = name + " (";
        if (lib.lastError.rfind(head, 0) == 0) {
            const size_t close = lib.lastError.find("): ");
            if (close != std::string::npos) {
                std::string where = lib.lastError.substr(head.size(), close - head.size());
                const size_t colon = where.rfind(':');
                if (colon != std::string::npos && colon + 1 < where.size() &&
                    where.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
                    d.line = static_cast<uint32_t>(std::strtoul(where.c_str() + colon + 1, nullptr, 10));
                    where.erase(colon);
                }
                d.file = where;
                d.text = lib.lastError.substr(close + 3);
            }
        }
        out.push_back(std::move(d));
    }
    const std::string path = lib.finder.find(name, dirs);
    std::string text;
    if (int err = 0; path.empty() || !ReadFile(path, 0, text, err)) return out;
    // The warnings, from a checking read of the text (which fails again,
    // and says nothing new, where the load failed on the text itself).
    smi::Module parsed;
    std::vector<smi::Note> notes;
    uint32_t line = 0;
    std::string error;
    if (!smi::Parse(text, parsed, line, error, &notes)) return out;
    std::string base = path.substr(path.rfind('/') + 1);
    if (size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
    if (base != name) {
        uint32_t at = 1;
        for (size_t i = 0; i < text.size() && text.compare(i, name.size(), name) != 0; ++i)
            if (text[i] == '\n') ++at;
        out.push_back({name, path, at, 3, "module " + name + " is in a file named " + base});
    }
    std::stable_sort(notes.begin(), notes.end(), [](const smi::Note &a, const smi::Note &b) { return a.line < b.line; });
    for (auto &n : notes) out.push_back({name, path, n.line, n.level, std::move(n.text)});
    return out;
}

void UnloadAllModules(Library &lib) {
    // Module by module rather than shutdown_mib(): net-snmp's shutdown and
    // re-initialisation leaks its tables on every round.
    {
        std::vector<std::string> ignored;
        Capture capture(ignored);
        if (!lib.native)
            for (auto it = lib.loaded.rbegin(); it != lib.loaded.rend(); ++it) UnloadNetsnmpModule(*it);
    }
    if (lib.native) {
        lib.native.reset();
        lib.tree.setSource(nullptr);
    }
    lib.loaded.clear();
    lib.loadedSet.clear();
    lib.tree.clear();
    lib.finder.clear();
    lib.lastCode = TMX_ERROR_NONE;
    lib.lastError.clear();
}

} // namespace nodelib
