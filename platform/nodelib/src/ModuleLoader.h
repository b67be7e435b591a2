// Loading and unloading modules through net-snmp's parser, imports first.
#pragma once

#include "Library.h"

#include <string>

namespace nodelib {

// True when name is a module name we may look up: no path, no control
// characters, not hidden.
bool ValidModuleName(const char *name);

// Loads name and what it imports. On failure every module this call
// brought in is dropped again, and lib.lastCode / lib.lastError say why.
bool LoadModule(Library &lib, const std::string &name);

// Loads name when it is not loaded and checks its text (see CheckModule).
std::vector<Diagnostic> CheckModuleText(Library &lib, const std::string &name);

// Drops every module loaded through us.
void UnloadAllModules(Library &lib);

} // namespace nodelib
