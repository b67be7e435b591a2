// What a module allows an object to hold beyond its syntax: value ranges,
// SIZE ranges and named numbers (or named bits), as the loaded module states
// them. Checked for every change, whether from SNMP, from a framework client
// or read back from the state journal.
#pragma once

#include "wire.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cva {

struct Limits {
    std::vector<std::pair<int64_t, int64_t>> ranges;    // values, or SIZE for strings; empty: any
    std::vector<std::pair<int64_t, std::string>> named; // INTEGER numbers or BITS positions; empty: any
    bool empty() const { return ranges.empty() && named.empty(); }
};

// Why a value does not fit: its length (SIZE) or its value.
enum class Misfit { None, Length, Value };

// Checks v (already of the object's syntax) against the limits of the object
// called `name`; on a misfit, `why` says what was wrong and what is allowed.
Misfit CheckLimits(const Limits &limits, const Value &v, const std::string &name, std::string &why);

} // namespace cva
