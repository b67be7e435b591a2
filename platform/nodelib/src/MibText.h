// A light reader of MIB module texts: just enough to find a file's module
// name and the modules it imports before net-snmp parses it in earnest.
#pragma once

#include <string>
#include <vector>

namespace mibtext {

struct ModuleHead {
    std::string name;
    std::vector<std::string> imports; // module names after FROM, in order, once each
    std::string error;                // why ScanModule failed
};

// The module name when text starts (after comments) with "NAME DEFINITIONS"
// (optionally "NAME { oid } DEFINITIONS"), else "".
std::string ModuleNameOf(const std::string &text);

// Reads the whole text: name, imports, and whether it ends with END.
bool ScanModule(const std::string &text, ModuleHead &head);

} // namespace mibtext
