// The steps of a quorra run that talk to the agent framework and the MIB
// library.
#pragma once

#include <string>

#include "RunOptions.h"
#include "corvagent.h"
#include "kxsmi.h"

namespace quorra {

// An OID whose sub-identifiers the WinSNMP library allocated; released
// through that library when it goes.
class LibraryOid {
public:
    LibraryOid() = default;
    ~LibraryOid() { release(); }
    LibraryOid(const LibraryOid &) = delete;
    LibraryOid &operator=(const LibraryOid &) = delete;
    smiOID *get() { return &oid_; }
    const smiOID &oid() const { return oid_; }
    void release();

private:
    smiOID oid_{};
};

// The framework's text for its last error.
std::string FrameworkErrorText();
// Writes the framework's text for its last error with the given format
// ("%s" or " %s").
void ReportFrameworkError(const char *format);

// The whole run: banner, options, reports and changes in their order.
// Returns the exit code.
int Run(int argc, const char *const *argv);

void LoadModules(const RunOptions &options);
void ListModules(CVA_HANDLE agent);
void ListClients(CVA_HANDLE agent);
// false when the add or remove failed (the run then stops its work).
bool AddTableEntry(CVA_HANDLE agent, const RunOptions &options);
bool RemoveTableEntry(CVA_HANDLE agent, const RunOptions &options);
// false when the listing's OID was bad (the run then stops its work).
bool ListTableEntries(CVA_HANDLE agent, const RunOptions &options);
void SetValues(CVA_HANDLE agent, const RunOptions &options);

// A dotted OID text, or a MIB name followed by a dotted suffix
// ("speakerFreqEntry.2.50"), as an OID. false when neither resolves.
bool ResolveSetOid(const std::string &text, LibraryOid &oid);

} // namespace quorra
