/*
 * Answers AgentX requests from the local store, within the served subtrees. get and next look up
 * single names, and read combines them into the bindings of a Get, GetNext or GetBulk response. A
 * write goes through testSet, commitSet, undoSet if it has to be taken back, and cleanupSet. These
 * steps share pending_, which holds the bindings in request order, so only one set can be under
 * way at a time and an error index is a position counted from 1.
 */
#include "agentx_store.h"

#include "corvagent.h"

#include <algorithm>

namespace cva::agentx {

namespace {

enum SnmpError : uint16_t {
    WrongType = 7,
    WrongLength = 8,
    WrongValue = 10,
    NoCreation = 11,
    CommitFailed = 14,
    UndoFailed = 15,
};

constexpr size_t kMaxBulkBindings = 2000;

// The prefix itself counts as under it. The size test must come first, or std::equal would read
// past the end of a shorter o.
bool Under(const Oid &o, const Oid &prefix) {
    return o.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), o.begin());
}

Value Exception(uint32_t syntax) {
    Value v;
    v.syntax = syntax;
    return v;
}

} // namespace

StoreAnswers::StoreAnswers(Store &store, std::vector<Oid> served) : store_(store) { setServed(std::move(served)); }

void StoreAnswers::setServed(std::vector<Oid> served) {
    // isServed and next search this list by bisection, which needs it sorted.
    std::sort(served.begin(), served.end());
    served_ = std::move(served);
}

bool StoreAnswers::isServed(const Oid &o) const {
    if (served_.empty()) return true;
    // Only the last served entry not above o is looked at: with 1.3.6.1.2 and 1.3.6.1.4 served,
    // 1.3.6.1.2.1 is compared with the first. This relies on served subtrees not lying inside one
    // another.
    auto it = std::upper_bound(served_.begin(), served_.end(), o);
    return it != served_.begin() && Under(o, *std::prev(it));
}

bool StoreAnswers::readable(const Oid &name, Target &t) {
    return isServed(name) && store_.getExact(name, t) && Readable(t.access()) &&
           (!t.row || (t.row->state & CVA_INSTANCE_ENABLED));
}

VarBind StoreAnswers::get(const Oid &name) {
    Target t;
    if (readable(name, t)) return {name, store_.read(t)};
    // A disabled row or an unreadable object also ends up here, so a known object yields
    // noSuchInstance even where an instance exists.
    bool known = isServed(name) && store_.objectKnown(name);
    return {name, Exception(known ? SNMP_SYNTAX_NOSUCHINSTANCE : SNMP_SYNTAX_NOSUCHOBJECT)};
}

bool StoreAnswers::next(const SearchRange &r, VarBind &out) {
    Target t;
    // The end of a range is exclusive; an empty one sets no limit.
    auto inRange = [&](const Oid &o) { return r.end.empty() || o < r.end; };
    if (r.include && inRange(r.start) && readable(r.start, t)) {
        out = {r.start, store_.read(t)};
        return true;
    }
    Oid from = r.start, found;
    while (store_.getNext(from, false, found, t) && inRange(found)) {
        if (isServed(found)) {
            out = {std::move(found), store_.read(t)};
            return true;
        }
        // Past what is not ours to answer, to the next served subtree.
        auto it = std::upper_bound(served_.begin(), served_.end(), found);
        // The entry found lies above the name just rejected, so the walk only moves forward; with
        // none left, nothing served can follow.
        if (it == served_.end()) return false;
        from = *it;
    }
    return false;
}

void StoreAnswers::read(const Pdu &req, Pdu &resp) {
    auto step = [&](const SearchRange &r) {
        VarBind vb;
        if (!next(r, vb)) vb = {r.start, Exception(SNMP_SYNTAX_ENDOFMIBVIEW)};
        return vb;
    };
    if (req.type == Get) {
        for (const auto &r : req.ranges) resp.vbs.push_back(get(r.start));
        return;
    }
    if (req.type == GetNext) {
        for (const auto &r : req.ranges) resp.vbs.push_back(step(r));
        return;
    }
    // nonRepeaters may exceed the number of ranges; the minimum keeps the iterator below within
    // the list, and cursor is then simply empty.
    size_t n = std::min<size_t>(req.nonRepeaters, req.ranges.size());
    for (size_t i = 0; i < n; ++i) resp.vbs.push_back(step(req.ranges[i]));
    std::vector<SearchRange> cursor(req.ranges.begin() + long(n), req.ranges.end());
    for (unsigned rep = 0; rep < req.maxRepetitions && !cursor.empty(); ++rep) {
        bool any = false;
        for (auto &c : cursor) {
            VarBind vb = step(c);
            // A cursor moves only on a hit, so an exhausted one repeats endOfMibView under the
            // last name it reached. include is cleared, or the same name would be returned again.
            if (vb.value.syntax != SNMP_SYNTAX_ENDOFMIBVIEW) {
                any = true;
                c.start = vb.name;
                c.include = false;
            }
            resp.vbs.push_back(std::move(vb));
        }
        // Tested between repetitions to keep them whole: three repeaters alone stop at 2001
        // bindings, after 667 rounds. A round of nothing but endOfMibView is still part of the
        // answer.
        if (!any || resp.vbs.size() >= kMaxBulkBindings) break;
    }
}

void StoreAnswers::testSet(const std::vector<VarBind> &vbs, uint16_t &error, uint16_t &index) {
    pending_.clear();
    error = index = 0;
    for (size_t i = 0; i < vbs.size(); ++i) {
        const auto &vb = vbs[i];
        Target t;
        uint16_t why = 0;
        Failure f;
        // The checks go from existence through access to the value, and the first to fail decides
        // the error.
        if (!isServed(vb.name) || !store_.getExact(vb.name, t) || (t.row && !(t.row->state & CVA_INSTANCE_ENABLED)))
            why = isServed(vb.name) && store_.objectKnown(vb.name) && !t.scalar ? uint16_t(NoCreation) : uint16_t(NotWritable);
        else if (!Writable(t.access()) || (t.scalar && t.scalar->special != Special::None))
            why = NotWritable;
        else if (!store_.checkValue(t, vb.value, f, vb.name))
            why = f.code == CVA_ERR_WRONG_TYPE ? WrongType : f.misfit == Misfit::Value ? WrongValue : WrongLength;
        if (why) {
            // Emptied so that a commitSet after a failed test writes nothing.
            pending_.clear();
            error = why;
            index = uint16_t(i + 1);
            return;
        }
        pending_.push_back({vb.name, vb.value, {}, false});
    }
}

void StoreAnswers::commitSet(uint16_t &error, uint16_t &index) {
    error = index = 0;
    for (size_t i = 0; i < pending_.size(); ++i) {
        auto &c = pending_[i];
        Target t;
        // Looked up again: a framework client may have removed the row
        // since the test.
        if (!store_.getExact(c.name, t) || (t.row && !(t.row->state & CVA_INSTANCE_ENABLED))) {
            error = CommitFailed;
            index = uint16_t(i + 1);
            return;
        }
        // Read right before the write: if a name occurs twice, setting 5 to 6 and then to 7, the
        // old values are 5 and 6. A failure further on leaves these writes in place, marked by
        // made for undoSet.
        c.old = store_.read(t);
        store_.write(t, c.value, c.name);
        c.made = true;
    }
}

void StoreAnswers::undoSet(uint16_t &error, uint16_t &index) {
    error = index = 0;
    // Runs backwards so that a name written twice ends at its first old value: 6 is put back, then
    // 5. A vanished target does not stop the rest, and the index reported is the lowest that
    // failed.
    for (size_t i = pending_.size(); i-- > 0;) {
        auto &c = pending_[i];
        if (!c.made) continue;
        Target t;
        if (!store_.getExact(c.name, t)) {
            error = UndoFailed;
            index = uint16_t(i + 1);
            continue;
        }
        store_.write(t, c.old, c.name);
        c.made = false;
    }
}

// Drops the old values too, so nothing can be undone afterwards.
void StoreAnswers::cleanupSet() { pending_.clear(); }

} // namespace cva::agentx
