// Fills the object store from MIB modules read through libnodelib, and adds
// the agent's own system group.
#pragma once

#include "store.h"

#include <string>

namespace cva {

struct SystemInfo {
    std::string descr, contact, name, location;
};

void AddSystemGroup(Store &store, const SystemInfo &info);
// Loads the module and registers its scalars and table entries; objects that
// something registered earlier already serves are left to it.
bool AddModule(Store &store, const std::string &module, std::string &error);

} // namespace cva
