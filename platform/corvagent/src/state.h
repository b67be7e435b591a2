// Bringing the agent's state back at start: the journal is read into the
// store, what went wrong with it is logged, and a journal that is mostly
// history is compacted before the agent serves.
#pragma once

#include "journal.h"
#include "store.h"

#include <string>
#include <vector>

namespace cva {

// Records that do not fit the loaded modules go to `aside` (written back on
// every compaction, so that they return with their module). False, with
// error, when the agent must not start.
bool LoadState(Journal &journal, Store &store, std::vector<std::string> &aside, const std::string &path,
               std::string &error);

} // namespace cva
