// The library's one state record. Every entry point (Api.cpp) takes its
// mutex: net-snmp's MIB code is not thread-safe, and the module list, the
// folder index and our node tree change together.
#pragma once

#include "ModuleFinder.h"
#include "NativeTree.h"
#include "NodeTree.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nodelib {

struct Library {
    std::mutex mu;
    bool netsnmpReady = false;        // net-snmp's MIB internals set up by us
    bool logHandlerInstalled = false; // our handler takes net-snmp's messages

    ModuleFinder finder;
    std::vector<std::string> loaded; // through us, in load order
    std::set<std::string> loadedSet;
    NodeTree tree;
    // Set while modules are read by our own parser; null while net-snmp's
    // reads them (NODELIB_PARSER=netsnmp when the first module is loaded).
    std::unique_ptr<NativeTree> native;

    uint32_t lastCode = TMX_ERROR_NONE; // see TmxGetLastError
    std::string lastError;              // the last failed load in words
};

// Never destroyed: a program may still call in from a static destructor.
Library &Lib();

} // namespace nodelib
