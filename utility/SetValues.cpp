/*
 * Carries out the -s and -m pairs one after another. For each pair SetValues resolves the OID
 * text, converts the value text to a typed record, asks the agent for a data handle and sends the
 * value. A failure at any of these stages is written to the output and ends that pair only; the
 * next one is still tried.
 */
#include <vector>

#include "AgentSteps.h"
#include "Output.h"
#include "Reports.h"
#include "ValueText.h"
#include "kxwsnmp.h"
#include "nodelib.h"

namespace quorra {

bool ResolveSetOid(const std::string &text, LibraryOid &oid) {
    oid.release();
    if (!SnmpStrToOid(text.c_str(), oid.get())) {
        const size_t dot = text.find('.');
        // Only text that is not accepted as an OID gets here. "speakerFreqEntry.2.50" splits into
        // the name "speakerFreqEntry" and the rest "2.50", which is appended to the node's own
        // OID; without a dot the whole text is the name.
        const std::string name = text.substr(0, dot);
        const TMX_NODE node = TmxMapStrToNode(name.c_str());
        if (!node) return false;
        LibraryOid nodeOid;
        if (!TmxGetNodeOid(node, TMX_KIND_OID, nodeOid.get())) return false;
        // Room for every sub-identifier at ten digits and a dot, so that no
        // node OID is cut.
        std::vector<char> dotted(size_t(nodeOid.oid().len) * 11 + 2, '\0');
        const bool converted = SnmpOidToStr(nodeOid.get(), static_cast<smiUINT32>(dotted.size()), dotted.data()) != 0;
        nodeOid.release();
        if (!converted) return false;
        std::string full = dotted.data();
        if (dot != std::string::npos) full += "." + text.substr(dot + 1);
        if (!SnmpStrToOid(full.c_str(), oid.get())) return false;
    }
    // The agent cannot be sent a longer name than this.
    if (oid.oid().len > MAXOBJIDSIZE) {
        oid.release();
        return false;
    }
    return true;
}

void SetValues(CVA_HANDLE agent, const RunOptions &options) {
    if (options.setOids.empty()) {
        Write("\nNothing to set.");
        Write("\n");
        return;
    }
    Write(options.setOids.size() == 1 ? "\nSetting OID:\n" : "\nSetting OIDs:\n");
    for (size_t i = 0; i < options.setOids.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        const std::string &oidText = options.setOids[i];
        // Syntaxes and value texts are stored in pairs, so this one check covers the index into
        // both lists.
        if (i >= options.setValueTexts.size()) {
            Write("\n" + number + ": " + oidText + " ");
            Write("\n  FAILED (No value specified)");
            continue;
        }
        const uint32_t syntax = options.setSyntaxes[i];
        const std::string &valueText = options.setValueTexts[i];
        Write("\n" + number + ": " + oidText + " *** (" + SyntaxLabel(syntax) + ") " + valueText + " ... ");
        LibraryOid oid;
        if (!ResolveSetOid(oidText, oid)) {
            Write("\n  FAILED (While converting OID to internal form)");
            continue;
        }
        TypedValue value;
        if (!ConvertValueText(syntax, valueText, value)) {
            Write("\n  FAILED (While converting value to internal form)");
            continue;
        }
        const CVA_HANDLE data = CvaGetDataHandle(agent, 0, oid.get());
        if (!data) {
            Write("\nGet data handle failed: ");
            ReportFrameworkError("%s");
            continue;
        }
        // The record points into storage owned by value, which therefore has to stay alive and
        // unchanged during the call.
        if (!CvaSetData(agent, 0, data, &value.record())) {
            Write("\nSet data failed: ");
            ReportFrameworkError("%s");
            continue;
        }
        Write("OK");
    }
    Write("\n");
}

} // namespace quorra
