/*
 * Drives a whole run: banner, command line, optional reports, module loading, then the framework
 * session. Run connects to the agent, carries out the requested steps in a fixed order (listings,
 * add, remove, table listing, setting values) and then disconnects and cleans up. The listing
 * functions walk the framework's numbered entries until a call returns zero, and error texts pass
 * through FrameworkErrorText. Except for the reason a module failed to load, output goes through
 * Write.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "AgentSteps.h"
#include "FileVersion.h"
#include "Output.h"
#include "Reports.h"
#include "kxwsnmp.h"
#include "nodelib.h"

namespace quorra {

// Gives the library's memory back and then empties the record, so a second call does nothing and
// the object can be filled again.
void LibraryOid::release() {
    if (oid_.ptr) SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid_);
    oid_ = {};
}

std::string FrameworkErrorText() {
    char buffer[512] = {};
    const char *text = CvaGetErrorText(CvaGetLastError(), buffer, sizeof buffer);
    if (!text) return {};
    // The library lends back our own buffer or a text of its own; never read
    // past the buffer if it came back unterminated.
    return text == buffer ? std::string(buffer, strnlen(buffer, sizeof buffer)) : std::string(text);
}

void ReportFrameworkError(const char *format) {
    // The argument is not handed to printf. It is only compared with " %s", which puts a space
    // before the error text; any other format prints the text bare.
    Write((std::strcmp(format, " %s") == 0 ? " " : "") + FrameworkErrorText());
}

void ListModules(CVA_HANDLE agent) {
    Write("\nMIB modules handled by Corvane Agent:");
    Write("\n");
    char name[127] = {};
    smiINT32 handle = 0;
    // The result of the call for index 0 is not used, and the loop clears name and handle before
    // it asks for entry 1.
    CvaEnumModules(agent, 0, name, sizeof name, &handle);
    for (smiUINT32 index = 1;; ++index) {
        std::memset(name, 0, sizeof name);
        handle = 0;
        // A zero return ends the list for whatever reason; if it comes at index 1, the list is
        // reported as empty.
        if (!CvaEnumModules(agent, index, name, sizeof name, &handle)) {
            if (index == 1) Write("\n\n  None.");
            break;
        }
        Write("\n  Module " + std::to_string(index) + ": " + std::string(name, strnlen(name, sizeof name)) +
              " (handle = " + std::to_string(handle) + ")");
    }
    Write("\n");
}

void ListClients(CVA_HANDLE agent) {
    Write("\nClients connected to Corvane Agent:");
    Write("\n");
    CvaClientInfo info{};
    // The record states its own size before the first call, and the same record is reused for each
    // client.
    info.size = sizeof info;
    CvaEnumClients(agent, 0, &info);
    for (smiUINT32 index = 1;; ++index) {
        if (!CvaEnumClients(agent, index, &info)) {
            if (index == 1) Write("\n\n  None.");
            break;
        }
        Write(ClientText(index, info));
    }
}

void LoadModules(const RunOptions &options) {
    if (options.moduleNames.empty()) return;
    Write(options.moduleNames.size() == 1 ? "\nLoading module:\n" : "\nLoading modules:\n");
    for (size_t i = 0; i < options.moduleNames.size(); ++i) {
        Write("\n" + std::to_string(i + 1) + ": " + options.moduleNames[i] + " ...");
        // A nonzero result means loaded. A module that fails does not keep the remaining ones from
        // being tried.
        if (TmxLoadModule(options.moduleNames[i].c_str()) != 0) {
            Write(" OK");
            continue;
        }
        Write(" FAILED");
        // Why, for the user; standard output keeps its fixed layout.
        std::fflush(stdout);
        std::fprintf(stderr, "quorra: %s\n", nodelib::LastLoadError().c_str());
    }
    Write("\n");
}

int Run(int argc, const char *const *argv) {
    int exitStatus = 0;
    // Written before the command line is parsed, so the usage screen also appears below the
    // banner.
    Write(BannerText(OwnFileVersionText()));

    RunOptions options;
    ResetOptions(options);
    if (!ParseCommandLine(argc, argv, options)) {
        Write(UsageText());
        return 0;
    }

    if (options.printParameters) Write(ParametersText(options));
    if (options.printVersion) {
        CvaVersionInfo info;
        std::memset(&info, 0, sizeof info);
        info.size = sizeof info;
        const smiUINT32 result = CvaGetVersionInfo(&info);
        Write(VersionBlockText(result, info));
    }
    // Modules are loaded before any value is set, because ResolveSetOid falls back on looking up
    // names such as speakerControl through the Tmx calls.
    LoadModules(options);
    // A change asked for and never made is a failure; a listing is not.
    const bool changeAsked = options.addEntryOid || options.removeEntryOid || !options.setOids.empty();

    if (!CvaInitialize()) {
        Write("\nFramework initialization error: ");
        ReportFrameworkError("%s");
        Write("\nFinished.");
        return changeAsked ? 1 : exitStatus;
    }

    const CVA_HANDLE agent = CvaConnect("QuorraUtility", 0, 0, 0);
    if (!agent) {
        Write("\nAgent connection failed: ");
        ReportFrameworkError(" %s");
        if (changeAsked) exitStatus = 1;
    } else {
        // The steps sit in a lambda so that a return skips the steps left over but still arrives
        // at the disconnect below. A failed add, for example, skips the removal, the table listing
        // and the setting of values.
        [&] {
            if (options.printModules) ListModules(agent);
            if (options.printClients) ListClients(agent);
            if (options.addEntryOid && options.instanceOid && !AddTableEntry(agent, options)) {
                exitStatus = 1;
                return;
            }
            if (options.removeEntryOid && options.instanceOid && !RemoveTableEntry(agent, options)) {
                exitStatus = 1;
                return;
            }
            if (options.listEntries && !ListTableEntries(agent, options)) return;
            SetValues(agent, options);
        }();
        if (!CvaDisconnect(agent)) {
            Write("\nFramework disconnect agent error: ");
            ReportFrameworkError(" %s");
            Write("\nFinished.");
            return exitStatus;
        }
    }

    if (!CvaCleanup()) {
        Write("\nFramework cleanup error: ");
        ReportFrameworkError("%s");
    }
    Write("\nFinished.");
    return exitStatus;
}

} // namespace quorra
