/*
 * Carries out SNMP Sets on tables with a RowStatus column and removes rows that stay unfinished
 * too long. RowSets works in two steps: plan groups the bindings by row, checks them and decides
 * each row's new status without writing, and apply then changes the store. Apply may run only
 * after plan returned SetOk, with the same bindings still alive, because plan keeps a pointer to
 * them. UnfinishedRows remembers since when a row has been notReady or notInService; apply and
 * scan feed it, and expire acts on it.
 */
#include "rowstatus.h"

#include "corvagent.h"

#include <algorithm>
#include <chrono>

namespace cva {

// The type is tested first; any other failure is a wrong value or, failing that, a wrong length.
long SetErrorOf(const Failure &f) {
    if (f.code == CVA_ERR_WRONG_TYPE) return SetWrongType;
    return f.misfit == Misfit::Value ? SetWrongValue : SetWrongLength;
}

namespace {

// Columns a new row cannot do without: writable, no index, no status, no
// DEFVAL.
bool Required(const Column &c) { return !c.rowStatus && c.indexPos < 0 && Writable(c.access) && !c.hasDefault; }

// Full OID of one cell: the table's entry OID, the column's arc, then the index.
Oid Instance(const Table &t, size_t col, const Oid &index) {
    Oid o = t.oid;
    o.push_back(t.cols[col].sub);
    o.insert(o.end(), index.begin(), index.end());
    return o;
}

} // namespace

long RowSets::plan(Store &store, const std::vector<Binding> &in, size_t &errorIndex) {
    in_ = &in;
    // Marks the bindings handled here. Those outside tables with a RowStatus column stay false and
    // are otherwise left alone.
    mine_.assign(in.size(), false);
    changes_.clear();
    // Maps a row to its position in changes_. A position stays right when the vector grows, where
    // a pointer would not.
    std::map<std::pair<Table *, Oid>, size_t> byRow;
    for (size_t i = 0; i < in.size(); ++i) {
        int col = -1;
        Oid index;
        Table *t = store.tableOf(in[i].oid, col, index);
        if (!t || t->rowStatusColumn() < 0) continue;
        mine_[i] = true;
        auto [it, fresh] = byRow.try_emplace({t, index}, changes_.size());
        if (fresh) {
            Change c;
            c.table = t;
            c.index = index;
            changes_.push_back(std::move(c));
        }
        changes_[it->second].bindings.push_back(i);
    }
    for (Change &c : changes_) {
        Table &t = *c.table;
        const size_t statusCol = size_t(t.rowStatusColumn());
        auto rowIt = t.rows.find(c.index);
        c.exists = rowIt != t.rows.end();
        std::vector<bool> given(t.cols.size(), false);
        for (size_t b : c.bindings) {
            // Set before the checks, so that each return below reports the 1-based position of the
            // binding at fault.
            errorIndex = b + 1;
            int col = -1;
            Oid index;
            store.tableOf(in[b].oid, col, index);
            const Column &cl = t.cols[size_t(col)];
            if (cl.indexPos >= 0 || !Writable(cl.access)) return c.exists ? SetNotWritable : SetNoCreation;
            Target tt;
            tt.table = &t;
            tt.col = col;
            Failure f;
            if (!store.checkValue(tt, in[b].value, f, in[b].oid)) return SetErrorOf(f);
            if (size_t(col) == statusCol) {
                if (c.statusBinding >= 0) return SetInconsistentValue; // two orders for one row
                c.statusBinding = int(b);
                uint32_t v = uint32_t(in[b].value.num);
                // notReady is a state only the agent reports, so a manager may not write it.
                if (v < RsActive || v > RsDestroy || v == RsNotReady) return SetWrongValue;
            }
            given[size_t(col)] = true;
        }
        // Whether the row still lacks a column it needs once this Set is done.
        bool lacking = false;
        // In an existing row, a required column counts as missing while it still holds the neutral
        // value of its syntax and this Set does not supply it.
        for (size_t k = 0; k < t.cols.size(); ++k)
            if (Required(t.cols[k]) && !given[k] &&
                (!c.exists || rowIt->second.values[k] == NeutralValue(t.cols[k].syntax)))
                lacking = true;
        // 0 stands for no status binding, as the valid statuses start at 1.
        const uint32_t wanted = c.statusBinding >= 0 ? uint32_t(in[size_t(c.statusBinding)].value.num) : 0;
        // Errors about the row as a whole point at its status binding, or at its first binding
        // when there is none.
        errorIndex = c.statusBinding >= 0 ? size_t(c.statusBinding) + 1 : c.bindings.front() + 1;
        if (!c.exists) {
            if (!store.indexFits(t, c.index)) return SetNoCreation;
            if (wanted == 0) return SetInconsistentName; // a new row needs createAndGo or createAndWait
            if (wanted == RsActive || wanted == RsNotInService) return SetInconsistentValue;
            if (wanted == RsCreateAndGo && lacking) return SetInconsistentValue;
            // createAndWait gives notReady while a required column is missing and notInService
            // once all are there. Destroying a row that does not exist is accepted and later
            // changes nothing.
            c.newStatus = wanted == RsCreateAndGo ? RsActive
                          : wanted == RsDestroy   ? RsDestroy
                          : lacking               ? RsNotReady
                                                  : RsNotInService;
            continue;
        }
        const uint32_t current = uint32_t(rowIt->second.values[statusCol].num);
        if (wanted == RsCreateAndGo || wanted == RsCreateAndWait) return SetInconsistentValue;
        if ((wanted == RsActive || wanted == RsNotInService) && current == RsNotReady && lacking)
            return SetInconsistentValue;
        // With no status in the Set, filling the last missing column moves a notReady row to
        // notInService. 0 means the status stays as it is.
        c.newStatus = wanted ? wanted : current == RsNotReady && !lacking ? uint32_t(RsNotInService) : 0u;
    }
    errorIndex = 0;
    return SetOk;
}

void RowSets::apply(Store &store) {
    const uint64_t nowMs = UnfinishedRows::now();
    const std::vector<Binding> &in = *in_;
    for (Change &c : changes_) {
        Table &t = *c.table;
        const size_t statusCol = size_t(t.rowStatusColumn());
        if (c.newStatus == RsDestroy) {
            auto it = t.rows.find(c.index);
            Failure f;
            if (it != t.rows.end()) store.removeInstance(t.handle, it->second.handle, f);
            // Status 0 is not an unfinished state, so this drops any time kept for the row.
            UnfinishedRows::instance().note(t.oid, c.index, 0, nowMs);
            continue;
        }
        if (!c.exists) {
            Table *tb = nullptr;
            Row *row = nullptr;
            Failure f;
            // Made by no framework client: client handle 0, enabled at once so
            // that managers see it in every state.
            if (!store.addInstance(t.oid, c.index, 0, tb, row, f) ||
                !store.setState(t.handle, row->handle, CVA_INSTANCE_ENABLED, f))
                continue;
            for (size_t k = 0; k < t.cols.size(); ++k) {
                const Column &cl = t.cols[k];
                bool given = std::any_of(c.bindings.begin(), c.bindings.end(), [&](size_t b) {
                    // The arc right after the entry OID is the column, so this finds out whether
                    // the Set itself supplies it.
                    return in[b].oid.size() > t.oid.size() && in[b].oid[t.oid.size()] == cl.sub;
                });
                if (cl.hasDefault && !cl.rowStatus && cl.indexPos < 0 && !given &&
                    !(cl.defaultValue == NeutralValue(cl.syntax))) {
                    Target tt;
                    if (store.getExact(Instance(t, k, c.index), tt))
                        store.write(tt, cl.defaultValue, Instance(t, k, c.index));
                }
            }
        }
        for (size_t b : c.bindings) {
            // The status is written after the other columns, and from newStatus: createAndGo is an
            // order and is stored as active.
            if (int(b) == c.statusBinding) continue;
            Target tt;
            if (store.getExact(in[b].oid, tt)) store.write(tt, in[b].value, in[b].oid);
        }
        Target st;
        Oid statusOid = Instance(t, statusCol, c.index);
        if (!store.getExact(statusOid, st)) continue;
        // Without a new status the stored one is read, so that the row's time record still matches
        // its state.
        uint32_t status = c.newStatus ? c.newStatus : uint32_t(store.read(st).num);
        if (c.newStatus) {
            Value v;
            v.syntax = SNMP_SYNTAX_INT;
            v.num = status;
            store.write(st, v, statusOid);
        }
        UnfinishedRows::instance().note(t.oid, c.index, status, nowMs);
    }
}

uint64_t UnfinishedRows::now() {
    using namespace std::chrono;
    // Steady clock, so a change of system time expires nothing early. Times given to note, scan
    // and expire must all come from this clock.
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

UnfinishedRows &UnfinishedRows::instance() {
    static UnfinishedRows rows;
    return rows;
}

void UnfinishedRows::note(const Oid &entry, const Oid &index, uint32_t status, uint64_t nowMs) {
    // try_emplace keeps the first time, so further Sets on an unfinished row, or its step from
    // notReady to notInService, do not extend its life.
    if (status == RsNotReady || status == RsNotInService)
        since_.try_emplace({entry, index}, nowMs);
    else
        since_.erase({entry, index});
}

// Also picks up rows whose status did not come through RowSets::apply. For rows already known the
// earlier time stands.
void UnfinishedRows::scan(Store &store, uint64_t nowMs) {
    for (const auto &t : store.tables()) {
        int sc = t->rowStatusColumn();
        if (sc < 0) continue;
        for (const auto &[index, row] : t->rows) note(t->oid, index, uint32_t(row.values[size_t(sc)].num), nowMs);
    }
}

size_t UnfinishedRows::expire(Store &store, uint64_t nowMs, uint64_t limitMs) {
    size_t removed = 0;
    for (auto it = since_.begin(); it != since_.end();) {
        // A row noted at 1000 with a limit of 300000 is kept until nowMs reaches 301000.
        if (nowMs - it->second < limitMs) {
            ++it;
            continue;
        }
        Table *t = store.findTable(it->first.first);
        int sc = t ? t->rowStatusColumn() : -1;
        // The empty iterator only fills the other branch; it is not compared, because sc is tested
        // first.
        auto row = sc >= 0 ? t->rows.find(it->first.second) : decltype(t->rows.end()){};
        if (sc >= 0 && row != t->rows.end()) {
            // The status is read again, as it may have changed since it was noted: a row that is
            // active by now is only forgotten, not removed.
            uint32_t status = uint32_t(row->second.values[size_t(sc)].num);
            Failure f;
            if ((status == RsNotReady || status == RsNotInService) &&
                store.removeInstance(t->handle, row->second.handle, f))
                ++removed;
        }
        // The record goes in either case, and erase returns the next one to look at. A row still
        // unfinished gets a new time at the next scan.
        it = since_.erase(it);
    }
    return removed;
}

} // namespace cva
