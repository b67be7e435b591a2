// A light reader of MIB module texts: just enough to find a file's module
// name and the modules it imports before net-snmp parses it in earnest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mibtext {

struct ModuleHead {
    std::string name;
    std::vector<std::string> imports; // module names after FROM, in order, once each
    // The descriptors imported from each of those modules, in the same order.
    std::vector<std::vector<std::string>> importedNames;
    std::vector<uint32_t> importLines; // line of each module's FROM
    std::string error;                 // why ScanModule failed
    uint32_t errorLine = 0;            // where, 0 when no line says it
};

// The module name when text starts (after comments) with "NAME DEFINITIONS"
// (optionally "NAME { oid } DEFINITIONS"), else "".
std::string ModuleNameOf(const std::string &text);

// Reads the whole text: name, imports, and whether it ends with END.
bool ScanModule(const std::string &text, ModuleHead &head);

struct Definition {
    uint32_t line = 0;       // of the defined name, counting from 1
    std::string macro;       // OBJECT-TYPE, OBJECT IDENTIFIER, ...
    std::string description; // the DESCRIPTION text, without the quotes
    std::string status;      // the first STATUS, "" without one
    std::vector<std::string> objects; // OBJECTS (VARIABLES of a TRAP-TYPE), in order
};

// Finds where text defines label (as "label MACRO ..." before "::=").
bool FindDefinition(const std::string &text, std::string_view label, Definition &def);

} // namespace mibtext
