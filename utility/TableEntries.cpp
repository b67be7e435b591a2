/*
 * Adds, removes and lists rows of an agent table, a row being named by a table entry OID and an
 * instance OID. The texts are first converted to library OIDs, the agent then turns these into
 * handles, and the handles do the rest of the work. The listing asks for the instances by number
 * from 1 upwards and, if leafs are wanted, reads the columns of each row through ListLeafs.
 * Problems are written where they are found, and the bool results tell the caller whether to go
 * on.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "AgentSteps.h"
#include "Output.h"
#include "Reports.h"
#include "VarBindText.h"
#include "kxwsnmp.h"

namespace quorra {

namespace {

// Converts the table-entry and instance texts; writes the failure line of
// the first one that is no dotted OID.
bool ConvertEntryAndInstance(const std::string &entryText, const std::string &instanceText, LibraryOid &entry,
                             LibraryOid &instance) {
    if (!SnmpStrToOid(entryText.c_str(), entry.get())) {
        Write("\nBad table entry oid: " + entryText + "\n");
        return false;
    }
    if (!SnmpStrToOid(instanceText.c_str(), instance.get())) {
        Write("\nBad instance oid: " + instanceText + "\n");
        return false;
    }
    return true;
}

void WriteDottedOid(const uint32_t *subIds, uint32_t count) {
    // The length is capped at MAXOBJIDSIZE whatever the record says. The cast is needed because
    // smiOID holds a pointer to non-const numbers.
    smiOID oid{std::min<uint32_t>(count, MAXOBJIDSIZE), const_cast<uint32_t *>(subIds)};
    // An empty value is enough, since only the dotted OID is asked for.
    smiVALUE none{};
    std::string text;
    varbind::PrintVarBindText(oid, none, varbind::ShowDottedOid, text);
    Write(text);
}

void ListLeafs(CVA_HANDLE agent, const CvaEntryInstanceInfo &info) {
    Write("    Instance leafs:");
    const uint32_t entryLen = std::min<uint32_t>(info.entryOidLen, MAXOBJIDSIZE);
    const uint32_t indexLen = std::min<uint32_t>(info.indexOidLen, MAXOBJIDSIZE);
    // A leaf's OID is the entry OID, a column number and the index. For entry 1.3.9 and index 50
    // the vector is 1.3.9.0.50 with slot 3, and column 2 turns it into 1.3.9.2.50.
    std::vector<uint32_t> leaf(info.entryOid, info.entryOid + entryLen);
    const size_t slot = leaf.size();
    leaf.push_back(0);
    leaf.insert(leaf.end(), info.indexOid, info.indexOid + indexLen);
    // Points into the vector's storage, so the vector must not grow from here on. The loop only
    // overwrites one element in place.
    const smiOID leafOid{static_cast<smiUINT32>(leaf.size()), leaf.data()};
    for (uint32_t j = 1; j <= info.leafCount; ++j) {
        leaf[slot] = j;
        smiOID oid{};
        smiVALUE value{};
        Write("\n    " + std::to_string(j) + ": ");
        // The first column that has no handle or cannot be read ends the leafs of this row; the
        // listing then goes on with the next row.
        const CVA_HANDLE data = CvaGetDataHandle(agent, 0, &leafOid);
        if (!data) break;
        if (!CvaGetData(agent, data, &oid, &value)) {
            Write("\nError: " + std::to_string(CvaGetLastError()));
            break;
        }
        std::string text;
        varbind::PrintVarBindText(
            oid, value, varbind::ShowDottedOid | varbind::ShowMarker | varbind::ShowLabel | varbind::ShowValue, text);
        Write(text);
        // Both descriptors were filled by CvaGetData in this pass and are freed only after the
        // text has been made from them. The syntax tells the library what kind of value it gets
        // back.
        CvaFreeDescriptor(value.syntax, &value.value);
        CvaFreeDescriptor(SNMP_SYNTAX_OID, &oid);
    }
    Write("\n");
}

} // namespace

// Both optionals must hold a text, which Run checks before the call.
bool AddTableEntry(CVA_HANDLE agent, const RunOptions &options) {
    const std::string &entryText = *options.addEntryOid, &instanceText = *options.instanceOid;
    Write("\n\nAdding table entry " + entryText + ".<index>." + instanceText + " ...");
    LibraryOid entry, instance;
    if (!ConvertEntryAndInstance(entryText, instanceText, entry, instance)) return false;
    CVA_HANDLE instanceHandle = 0;
    const CVA_HANDLE entryHandle = CvaAddEntryInstance(agent, 0, 0, entry.get(), instance.get(), &instanceHandle);
    entry.release();
    instance.release();
    // A new row has to be enabled in a second call. That call is made only if the first one
    // returned a handle, and either failure gives the same message.
    if (!entryHandle || !CvaSetEntryInstanceState(agent, 0, entryHandle, instanceHandle, CVA_INSTANCE_ENABLED)) {
        Write("\nFailed to add a table entry: " + FrameworkErrorText() + "\n");
        return false;
    }
    Write("\nTable entry succesfully added and enabled (handle = " + HexWord(instanceHandle) + ").\n");
    return true;
}

bool RemoveTableEntry(CVA_HANDLE agent, const RunOptions &options) {
    const std::string &entryText = *options.removeEntryOid, &instanceText = *options.instanceOid;
    Write("\n\nRemoving table entry " + entryText + ".<index>." + instanceText + " ...");
    LibraryOid entry, instance;
    if (!ConvertEntryAndInstance(entryText, instanceText, entry, instance)) return false;
    // The handles are found in two steps, because the instance is looked up within its entry. An
    // unknown OID gives the same message as a malformed one.
    const CVA_HANDLE entryHandle = CvaFindTableEntry(agent, entry.get());
    if (!entryHandle) {
        Write("\nBad table entry oid: " + entryText + "\n");
        return false;
    }
    const CVA_HANDLE instanceHandle = CvaFindEntryInstance(agent, entryHandle, instance.get());
    if (!instanceHandle) {
        Write("\nBad instance oid: " + instanceText + "\n");
        return false;
    }
    // From here on only the handles are used, so the converted OIDs can go.
    entry.release();
    instance.release();
    if (!CvaRemoveEntryInstance(agent, 0, entryHandle, instanceHandle)) {
        Write("\nFailed to remove a table entry: " + FrameworkErrorText() + "\n");
        return false;
    }
    Write("\nTable entry succesfully removed.\n");
    return true;
}

bool ListTableEntries(CVA_HANDLE agent, const RunOptions &options) {
    // ParseCommandLine sets this text together with listEntries, the flag Run tests before
    // calling.
    const std::string &entryText = *options.listEntryOid;
    Write("\nAllocated table entries for " + entryText + ":");
    Write("\n");
    LibraryOid entry;
    if (!SnmpStrToOid(entryText.c_str(), entry.get())) {
        Write("\nBad OID.");
        return false;
    }
    const CVA_HANDLE entryHandle = CvaFindTableEntry(agent, entry.get());
    entry.release();
    if (!entryHandle) {
        Write("\nOID does not represent the table entry.");
        return false;
    }
    CvaEntryInstanceInfo info{};
    info.size = sizeof info;
    CvaEnumEntryInstances(agent, 0, entryHandle, &info);
    for (smiUINT32 i = 1;; ++i) {
        // A zero return ends the list. A table without rows is reported as "None." and still
        // counts as success, unlike a bad OID.
        if (!CvaEnumEntryInstances(agent, i, entryHandle, &info)) {
            if (i == 1) Write("\n\n  None.");
            break;
        }
        Write("\n " + std::to_string(i) + ": Table entry instance OID - ");
        // Together the three writes give a line such as "1.3.9.<index>.50", where the placeholder
        // stands for the column.
        WriteDottedOid(info.entryOid, info.entryOidLen);
        Write(".<index>.");
        WriteDottedOid(info.indexOid, info.indexOidLen);
        Write("\n    Table entry instace handle: 0x" + HexWord(info.instanceHandle));
        Write("\n    Client handle: 0x" + HexWord(info.clientHandle));
        Write("\n    Instance creation: " + CtimeText(info.creationTime));
        if (options.listLeafs) ListLeafs(agent, info);
    }
    Write("\n");
    return true;
}

} // namespace quorra
