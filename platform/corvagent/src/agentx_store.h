// AgentX requests answered from the agent's own object store: the reads by
// search range, and a Set in the four phases of RFC 2741 7.2.4 (its changes
// go through the store, so the journal keeps them like any other).
#pragma once

#include "agentx_pdu.h"
#include "store.h"

#include <vector>

namespace cva::agentx {

class StoreAnswers {
public:
    // served: the subtrees answered for, sorted; empty for the whole store.
    StoreAnswers(Store &store, std::vector<Oid> served = {});
    void setServed(std::vector<Oid> served);

    // The binding for one Get: the instance or noSuchObject/noSuchInstance.
    VarBind get(const Oid &name);
    // The first served instance in the range, false when none is.
    bool next(const SearchRange &r, VarBind &out);
    // Fills resp (bindings, error, index) for a Get, GetNext or GetBulk.
    void read(const Pdu &req, Pdu &resp);

    // TestSet: checks every binding; the first that cannot be set gives
    // the error and its 1-based index. Remembers the set for the commit.
    void testSet(const std::vector<VarBind> &vbs, uint16_t &error, uint16_t &index);
    // CommitSet: makes the changes, keeping the old values for UndoSet.
    void commitSet(uint16_t &error, uint16_t &index);
    void undoSet(uint16_t &error, uint16_t &index);
    void cleanupSet();
    bool setPending() const { return !pending_.empty(); }

private:
    bool isServed(const Oid &o) const;
    bool readable(const Oid &name, Target &t);
    Store &store_;
    std::vector<Oid> served_;
    struct Change {
        Oid name;
        Value value, old;
        bool made = false;
    };
    std::vector<Change> pending_;
};

} // namespace cva::agentx
