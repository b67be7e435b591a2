/*
 * Replays the journal into the store at start, logs what was lost or converted, and compacts the
 * file if the journal asks for it. Each record goes through a callback to Store::load, whose
 * verdict decides whether it counts as applied, is collected in aside, or is refused. Scalars and
 * tables must be registered in the store before this runs, because load looks records up there and
 * sets aside those it cannot place.
 */
#include "state.h"

#include "server.h"

namespace cva {

bool LoadState(Journal &journal, Store &store, std::vector<std::string> &aside, const std::string &path,
               std::string &error) {
    size_t refused = 0;
    JournalLoad load;
    // A record set aside is accepted just like an applied one, so a module that is absent today
    // does not make the file look damaged. Only a malformed record is refused and counted.
    auto accept = [&](const std::string &rec) {
        switch (store.load(rec)) {
        case Store::Replayed::Applied: return true;
        case Store::Replayed::Aside: aside.push_back(rec); return true;
        case Store::Replayed::Malformed: ++refused; return false;
        }
        return false;
    };
    if (!journal.open(path, accept, error, load)) return false;
    const char *p = path.c_str();
    if (load.torn) Log("state file %s: ignored %zu bytes of an unfinished write", p, load.torn);
    if (!load.damaged.empty()) {
        std::string where;
        for (const auto &s : load.damaged) {
            if (!where.empty()) where += ", ";
            where += std::to_string(s.length) + " bytes at offset " + std::to_string(s.offset);
        }
        if (load.unrepaired.empty())
            Log("state file %s is damaged: %s could not be read and the changes stored there are lost; the %zu "
                "records that still verify are kept; the damaged file is kept as %s",
                p, where.c_str(), load.records, load.copy.c_str());
        else
            Log("state file %s is damaged: %s could not be read and the changes stored there are lost; the %zu "
                "records that still verify are kept; the file is left as it is (%s) and new changes go after the "
                "damage",
                p, where.c_str(), load.records, load.unrepaired.c_str());
        if (refused)
            Log("state file %s: %zu of the lost records had a valid checksum but are not records this agent writes", p,
                refused);
    }
    if (load.converted) Log("state file %s: rewritten in the current format", p);
    if (!aside.empty())
        Log("state file %s: %zu records do not fit the loaded modules and are kept aside", p, aside.size());
    // The same dump is measured and then written, so the size compared is the size a compaction
    // would produce. Leaving out aside here would drop those records at the first compaction.
    auto dump = [&](const std::function<void(const std::string &)> &out) {
        store.dump(out);
        for (const auto &o : aside) out(o);
    };
    // Compared with the live state, not with the file as loaded: a file that
    // grew over many runs is compacted now.
    journal.measureLive(dump);
    if (journal.wantsCompaction()) {
        std::string why;
        size_t before = journal.size();
        // A compaction that fails is only logged: the store is already filled by now, so the start
        // goes on.
        if (journal.compact(dump, why))
            Log("state file %s compacted from %zu to %zu bytes", p, before, journal.size());
        else
            Log("%s", why.c_str());
    }
    return true;
}

} // namespace cva
