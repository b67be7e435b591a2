// Rows made over SNMP (RFC 2579): in a table whose module gives it a
// RowStatus column, a Set creates a row with createAndGo or createAndWait,
// takes it in and out of service, and destroys it, in one request with the
// other columns or across several. Such rows are journalled like any
// framework change; one left notReady or notInService is removed after a
// while.
#pragma once

#include "store.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace cva {

struct Binding {
    Oid oid;
    Value value;
};

// SNMP error statuses a Set can end with (RFC 3416).
enum SetError : long {
    SetOk = 0,
    SetNoAccess = 6,
    SetWrongType = 7,
    SetWrongLength = 8,
    SetWrongValue = 10,
    SetNoCreation = 11,
    SetInconsistentValue = 12,
    SetNotWritable = 17,
    SetInconsistentName = 18,
};

// The error of a value the store refuses for an object.
long SetErrorOf(const Failure &f);

enum RowStatusValue : uint32_t {
    RsActive = 1,
    RsNotInService = 2,
    RsNotReady = 3,
    RsCreateAndGo = 4,
    RsCreateAndWait = 5,
    RsDestroy = 6
};

// The part of one Set that touches the rows of RowStatus tables: planned
// (checked whole) first, applied only when the whole Set may go on.
class RowSets {
public:
    // Checks every binding that names a column of a RowStatus table. SetOk,
    // or the error and the 1-based position of the binding it is about.
    long plan(Store &store, const std::vector<Binding> &in, size_t &errorIndex);
    // Whether binding i (0-based) is one of them.
    bool covers(size_t i) const { return i < mine_.size() && mine_[i]; }
    void apply(Store &store);

private:
    struct Change {
        Table *table = nullptr;
        Oid index;
        bool exists = false;
        int statusBinding = -1;
        uint32_t newStatus = 0; // 0: the row keeps its status (or it changes notReady to notInService)
        std::vector<size_t> bindings;
    };
    std::vector<bool> mine_;
    std::vector<Change> changes_;
    const std::vector<Binding> *in_ = nullptr;
};

// Rows waiting notReady or notInService, by entry and index, since when (ms).
class UnfinishedRows {
public:
    // The clock of since (steady, ms).
    static uint64_t now();
    static UnfinishedRows &instance();
    void note(const Oid &entry, const Oid &index, uint32_t status, uint64_t nowMs);
    // Every such row of the store, as found at start.
    void scan(Store &store, uint64_t nowMs);
    // Removes the rows waiting longer than limitMs; how many went.
    size_t expire(Store &store, uint64_t nowMs, uint64_t limitMs);
    size_t size() const { return since_.size(); }

private:
    std::map<std::pair<Oid, Oid>, uint64_t> since_;
};

} // namespace cva
