/*
 * Holds the served scalars and tables and handles lookup, reading, changes and their journal
 * records. A registry ordered by OID leads to a scalar or a table entry: a lookup takes the last
 * key not after the OID and checks that it is a prefix, which is enough as long as registrations
 * do not nest. Live changes queue an undo step, alter memory and pass a record to the journal
 * hook; load applies such records with neither, and dump writes the present state as a fresh set.
 * write checks nothing itself, so resolveData and checkValue belong before it.
 */
#include "store.h"

#include "corvagent.h"

#include <algorithm>
#include <ctime>

namespace cva {

// An OID counts as starting with itself. The size test must come first, or std::equal could read
// past the end of o.
static bool StartsWith(const Oid &o, const Oid &prefix) {
    return o.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), o.begin());
}

// The starting value of an object nobody has set. An IpAddress gets four zero bytes and an OID
// gets 0.0 so that they have a length checkValue accepts. dump compares against this value to
// leave out untouched columns.
Value NeutralValue(uint32_t syntax) {
    Value v;
    v.syntax = syntax;
    if (syntax == SNMP_SYNTAX_IPADDR) v.bytes.assign(4, '\0');
    if (syntax == SNMP_SYNTAX_OID) v.setObjectId({0, 0});
    return v;
}

std::string SyntaxName(uint32_t syntax) {
    switch (syntax) {
    case SNMP_SYNTAX_INT: return "INTEGER";
    case SNMP_SYNTAX_BITS: return "BITS";
    case SNMP_SYNTAX_OCTETS: return "OCTET STRING";
    case SNMP_SYNTAX_NULL: return "NULL";
    case SNMP_SYNTAX_OID: return "OBJECT IDENTIFIER";
    case SNMP_SYNTAX_IPADDR: return "IpAddress";
    case SNMP_SYNTAX_CNTR32: return "Counter32";
    case SNMP_SYNTAX_GAUGE32: return "Gauge32";
    case SNMP_SYNTAX_TIMETICKS: return "TimeTicks";
    case SNMP_SYNTAX_OPAQUE: return "Opaque";
    case SNMP_SYNTAX_NSAPADDR: return "NsapAddress";
    case SNMP_SYNTAX_CNTR64: return "Counter64";
    case SNMP_SYNTAX_UINT32: return "UInteger32";
    default: return "syntax " + std::to_string(syntax);
    }
}

uint32_t Target::syntax() const {
    if (scalar) return scalar->syntax;
    if (table && col >= 0) return table->cols[size_t(col)].syntax;
    return 0;
}

Access Target::access() const {
    if (scalar) return scalar->access;
    if (table && col >= 0) return table->cols[size_t(col)].access;
    return Access::NotAccessible;
}

const Limits *Target::limits() const {
    if (scalar) return &scalar->limits;
    if (table && col >= 0) return &table->cols[size_t(col)].limits;
    return nullptr;
}

std::string Target::name() const {
    if (scalar) return scalar->name;
    if (table && col >= 0) return table->cols[size_t(col)].name;
    return {};
}

int Table::columnBySub(uint32_t sub) const {
    // Binary search, which relies on addTable having sorted the columns. With sub-identifiers 1, 2
    // and 4, asking for 4 gives position 2 and asking for 3 gives -1.
    auto it = std::lower_bound(cols.begin(), cols.end(), sub, [](const Column &c, uint32_t s) { return c.sub < s; });
    if (it == cols.end() || it->sub != sub) return -1;
    return int(it - cols.begin());
}

int Table::rowStatusColumn() const {
    for (size_t c = 0; c < cols.size(); ++c)
        if (cols[c].rowStatus) return int(c);
    return -1;
}

// Expects an OID for which registered() is false, since the registry slot is simply overwritten.
Scalar &Store::addScalar(Scalar s) {
    if (s.value.syntax == 0 && s.syntax != 0) s.value = NeutralValue(s.syntax);
    // Each scalar is allocated on its own, so the pointers in reg_, in targets and in undo steps
    // survive the growth of the vector.
    scalars_.push_back(std::make_unique<Scalar>(std::move(s)));
    Scalar *p = scalars_.back().get();
    reg_[p->oid].scalar = p;
    return *p;
}

Table &Store::addTable(Table t) {
    // The order must be settled before any row exists: a row keeps its values by column position,
    // and columnBySub needs ascending sub-identifiers.
    std::sort(t.cols.begin(), t.cols.end(), [](const Column &a, const Column &b) { return a.sub < b.sub; });
    tables_.push_back(std::make_unique<Table>(std::move(t)));
    Table *p = tables_.back().get();
    // The handle is the position in tables_ plus one, so 0 is never a valid handle. tableByHandle
    // takes the one off again, which holds only while tables are neither removed nor reordered.
    p->handle = uint32_t(tables_.size());
    reg_[p->oid].table = p;
    return *p;
}

bool Store::registered(const Oid &oid) const {
    // Neither inside nor around an existing registration.
    auto it = reg_.upper_bound(oid);
    if (it != reg_.begin() && StartsWith(oid, std::prev(it)->first)) return true;
    return it != reg_.end() && StartsWith(it->first, oid);
}

// Live scalars and the uptime are worked out at each read, other values are copied from the store.
// A target that names neither a scalar nor a cell gives an empty value.
Value Store::read(const Target &t) const {
    if (t.scalar) {
        if (t.scalar->special == Special::Live && t.scalar->live) return t.scalar->live();
        if (t.scalar->special == Special::SysUpTime) {
            Value v;
            v.syntax = SNMP_SYNTAX_TIMETICKS;
            v.num = uptime ? uptime() : 0;
            return v;
        }
        return t.scalar->value;
    }
    if (t.row && t.col >= 0) return t.row->values[size_t(t.col)];
    return {};
}

// Tells whether the object exists, whatever the instance: any suffix below a scalar will do, and
// below a table entry the next sub-identifier must be a column. The bare registered OID itself
// gives false.
bool Store::objectKnown(const Oid &oid) const {
    auto it = reg_.upper_bound(oid);
    if (it == reg_.begin()) return false;
    --it;
    const Oid &key = it->first;
    if (!StartsWith(oid, key) || oid.size() == key.size()) return false;
    if (it->second.scalar) return true;
    return it->second.table->columnBySub(oid[key.size()]) >= 0;
}

// Finds exactly the named instance: a scalar only with a single trailing 0, a table cell only with
// a known column and an existing row. Access and the row's enabled flag are not looked at here,
// unlike in firstIn.
bool Store::getExact(const Oid &oid, Target &t) {
    auto it = reg_.upper_bound(oid);
    if (it == reg_.begin()) return false;
    --it;
    if (!StartsWith(oid, it->first)) return false;
    const Oid &key = it->first;
    t = Target{};
    if (Scalar *s = it->second.scalar) {
        if (oid.size() != key.size() + 1 || oid.back() != 0) return false;
        t.scalar = s;
        return true;
    }
    Table *tb = it->second.table;
    if (oid.size() < key.size() + 2) return false;
    int c = tb->columnBySub(oid[key.size()]);
    if (c < 0) return false;
    // What follows the column is the row index. With an entry of six sub-identifiers, the seventh
    // is the column and the rest, from the eighth on, is the index.
    Oid index(oid.begin() + long(key.size()) + 1, oid.end());
    auto r = tb->rows.find(index);
    if (r == tb->rows.end()) return false;
    t.table = tb;
    t.col = c;
    t.row = &r->second;
    // Points at the key inside the map, so the target is good only until the row is erased.
    t.index = &r->first;
    return true;
}

// The first readable instance inside registration r that orders after `after`
// (or the very first when after is null).
bool Store::firstIn(const Reg &r, const Oid *after, bool skip64, Oid &next, Target &t) {
    if (Scalar *s = r.scalar) {
        if (!Readable(s->access) || (skip64 && s->syntax == SNMP_SYNTAX_CNTR64)) return false;
        Oid inst = s->oid;
        inst.push_back(0);
        if (after && !(*after < inst)) return false;
        t = Target{};
        t.scalar = s;
        next = std::move(inst);
        return true;
    }
    Table *tb = r.table;
    const size_t klen = tb->oid.size();
    size_t c = 0;
    Oid rest;
    // True only when the position lies below this table's entry. For a table that comes wholly
    // after the position the search starts at the first column and first row.
    bool within = after && StartsWith(*after, tb->oid) && after->size() > klen;
    if (within) {
        uint32_t sub = (*after)[klen];
        while (c < tb->cols.size() && tb->cols[c].sub < sub) ++c;
        // If the position names an existing column, the search resumes behind the row index in
        // rest. If not, it starts at the next higher column: with columns 1 and 3, a position of
        // 2.5 leads to the first row of column 3.
        if (c < tb->cols.size() && tb->cols[c].sub == sub)
            rest.assign(after->begin() + long(klen) + 1, after->end());
        else
            within = false;
    }
    // SNMP order runs through all rows of one column before the next column, so only the first
    // column tried resumes in the middle. Clearing within in the loop step also covers columns
    // skipped by continue.
    for (; c < tb->cols.size(); ++c, within = false) {
        const Column &col = tb->cols[c];
        if (!Readable(col.access) || (skip64 && col.syntax == SNMP_SYNTAX_CNTR64)) continue;
        // A position that ends at the column leaves rest empty, and upper_bound of an empty index
        // is the first row.
        auto it = within ? tb->rows.upper_bound(rest) : tb->rows.begin();
        for (; it != tb->rows.end(); ++it) {
            // Rows that are not enabled are passed over. A row made by addInstance starts with
            // state 0 and so stays out of a walk until setState enables it.
            if (!(it->second.state & CVA_INSTANCE_ENABLED)) continue;
            next = tb->oid;
            next.push_back(col.sub);
            next.insert(next.end(), it->first.begin(), it->first.end());
            t = Target{};
            t.table = tb;
            t.col = int(c);
            t.row = &it->second;
            t.index = &it->first;
            return true;
        }
    }
    return false;
}

// Tries the registration that contains oid first, as there may be more below it, then each later
// one until something readable is found. skip64 passes over Counter64 objects, a type SNMPv1 does
// not have.
bool Store::getNext(const Oid &oid, bool skip64, Oid &next, Target &t) {
    auto it = reg_.upper_bound(oid);
    if (it != reg_.begin()) {
        auto prev = std::prev(it);
        if (StartsWith(oid, prev->first) && firstIn(prev->second, &oid, skip64, next, t)) return true;
    }
    for (; it != reg_.end(); ++it)
        if (firstIn(it->second, &oid, skip64, next, t)) return true;
    return false;
}

// More lenient than getExact: a scalar may be named with or without the trailing 0. The two error
// codes must stay distinct, because load drops a value whose row is gone but keeps one aside whose
// object is unknown.
bool Store::resolveData(const Oid &oid, Target &t, Failure &f) {
    t = Target{};
    auto it = reg_.upper_bound(oid);
    if (it != reg_.begin()) {
        --it;
        if (StartsWith(oid, it->first)) {
            const Oid &key = it->first;
            if (Scalar *s = it->second.scalar) {
                if (oid.size() == key.size() || (oid.size() == key.size() + 1 && oid.back() == 0)) {
                    t.scalar = s;
                    return true;
                }
            } else {
                Table *tb = it->second.table;
                int c = oid.size() > key.size() ? tb->columnBySub(oid[key.size()]) : -1;
                if (c >= 0 && oid.size() >= key.size() + 2) {
                    Oid index(oid.begin() + long(key.size()) + 1, oid.end());
                    auto r = tb->rows.find(index);
                    if (r == tb->rows.end()) {
                        f = {CVA_ERR_NO_SUCH_INSTANCE, "No such table entry instance: " + OidText(oid)};
                        return false;
                    }
                    t.table = tb;
                    t.col = c;
                    t.row = &r->second;
                    t.index = &r->first;
                    return true;
                }
            }
        }
    }
    f = {CVA_ERR_NO_SUCH_OBJECT, "No such object: " + OidText(oid)};
    return false;
}

bool Store::checkValue(const Target &t, const Value &v, Failure &f, const Oid &oid) const {
    uint32_t want = t.syntax();
    // BITS are carried as an octet string in SNMP, so that syntax is taken for them too. Every
    // other type has to match exactly.
    bool same = v.syntax == want || (want == SNMP_SYNTAX_BITS && v.syntax == SNMP_SYNTAX_OCTETS);
    if (!same) {
        f = {CVA_ERR_WRONG_TYPE, "Wrong value type for " + OidText(oid) + ": expected " + SyntaxName(want) + ", got " +
                                     SyntaxName(v.syntax)};
        return false;
    }
    if (want == SNMP_SYNTAX_IPADDR && v.bytes.size() != 4) {
        f = {CVA_ERR_BAD_ARGUMENT, "Wrong value length for " + OidText(oid) + ": an IpAddress has 4 bytes"};
        return false;
    }
    if (KindOf(want) == ValueKind::ObjectId && (v.objectIdLength() < 2 || v.objectIdLength() > kMaxOidLen)) {
        f = {CVA_ERR_BAD_ARGUMENT,
             "Wrong value length for " + OidText(oid) + ": an OBJECT IDENTIFIER has 2 to 128 sub-identifiers"};
        return false;
    }
    if (KindOf(want) == ValueKind::Bytes && v.bytes.size() > kMaxBytes) {
        f = {CVA_ERR_BAD_ARGUMENT, "Wrong value length for " + OidText(oid) + ": " + std::to_string(v.bytes.size()) +
                                       " bytes, at most " + std::to_string(kMaxBytes) + " are kept"};
        return false;
    }
    if (const Limits *l = t.limits()) {
        // The limits are checked on a copy that carries the object's own syntax, so octets given
        // for a BITS object are judged as BITS.
        Value as = v;
        as.syntax = want;
        std::string why;
        Misfit m = CheckLimits(*l, as, t.name(), why);
        if (m != Misfit::None) {
            f = {CVA_ERR_BAD_ARGUMENT, "Value not allowed for " + OidText(oid) + ": " + why, m};
            return false;
        }
    }
    return true;
}

// Stores the value under the object's syntax, with undo and journal record.
void Store::write(const Target &t, const Value &in, const Oid &oid) {
    Value v = in;
    v.syntax = t.syntax();
    // Numbers of 32 bits are kept without higher bits, so 0x1FFFFFFFF is stored as 0xFFFFFFFF.
    // load applies the same mask, which keeps replayed and live values equal.
    if (KindOf(v.syntax) == ValueKind::Number32) v.num &= 0xFFFFFFFFu;
    if (t.scalar) {
        // The changed flag is restored along with the value. Otherwise dump would write a scalar
        // whose only change was rolled back.
        onUndo([s = t.scalar, old = t.scalar->value, changed = t.scalar->changed] {
            s->value = old;
            s->changed = changed;
        });
        t.scalar->value = v;
        t.scalar->changed = true;
    } else if (t.row && t.col >= 0) {
        // The row is found again by its index when the step runs. A pointer would not do: if the
        // row was removed later in the same turn, undoing that puts it back at a new address.
        onUndo([this, tb = t.table, index = *t.index, col = size_t(t.col), old = t.row->values[size_t(t.col)]] {
            if (Row *r = rowAt(tb, index)) r->values[col] = old;
        });
        t.row->values[size_t(t.col)] = v;
    }
    if (journal) {
        Writer w;
        w.u8(RecSet);
        w.oid(oid);
        w.value(v);
        journal(w.data());
    }
}

// Index columns are refused because their values repeat the instance OID and must agree with it. A
// table target must have a valid column here.
bool ClientWritable(const Target &t) {
    if (t.scalar) return !t.scalar->agentOwned;
    return t.table && !t.table->agentOwned && t.table->cols[size_t(t.col)].indexPos < 0;
}

Table *Store::findTable(const Oid &entryOid) {
    auto it = reg_.find(entryOid);
    return it == reg_.end() ? nullptr : it->second.table;
}

// Splits an OID into table, column and index without asking whether the row exists, so it also
// works for a row yet to be created.
Table *Store::tableOf(const Oid &oid, int &col, Oid &index) {
    auto it = reg_.upper_bound(oid);
    if (it == reg_.begin()) return nullptr;
    --it;
    Table *tb = it->second.table;
    const Oid &key = it->first;
    if (!tb || !StartsWith(oid, key) || oid.size() < key.size() + 2) return nullptr;
    col = tb->columnBySub(oid[key.size()]);
    if (col < 0) return nullptr;
    index.assign(oid.begin() + long(key.size()) + 1, oid.end());
    return tb;
}

Table *Store::tableByHandle(uint32_t h) {
    if (h == 0 || h > tables_.size()) return nullptr;
    return tables_[h - 1].get();
}

Row *Store::instanceByHandle(Table *t, uint32_t h, const Oid **index) {
    auto it = instances_.find(h);
    if (it == instances_.end() || it->second.table != t) return nullptr;
    if (index) *index = it->second.index;
    // The result of find is not tested: instances_ and rows are always changed together, so a
    // handle that is known has its row. The handle must also belong to the given table, which was
    // checked above.
    return &t->rows.find(*it->second.index)->second;
}

// Index sub-identifiers as the values of the index columns; false when the
// OID does not have the shape the INDEX clause asks for.
static bool SplitIndex(const std::vector<IndexPart> &parts, const Oid &index, std::vector<Value> &out) {
    size_t p = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        Value v;
        v.syntax = parts[i].syntax;
        bool last = i + 1 == parts.size();
        switch (KindOf(parts[i].syntax)) {
        case ValueKind::Number32:
            if (p >= index.size()) return false;
            v.num = index[p++];
            break;
        case ValueKind::Bytes: {
            size_t n;
            if (parts[i].syntax == SNMP_SYNTAX_IPADDR)
                n = 4;
            else if (parts[i].implied && last)
                n = index.size() - p;
            else {
                if (p >= index.size()) return false;
                n = index[p++];
            }
            // Compared with what is left rather than by adding to p, so a huge length in the OID
            // cannot overflow the sum.
            if (n > index.size() - p) return false;
            for (size_t k = 0; k < n; ++k) {
                if (index[p + k] > 255) return false;
                v.bytes.push_back(char(index[p + k]));
            }
            p += n;
            break;
        }
        case ValueKind::ObjectId: {
            size_t n;
            if (parts[i].implied && last)
                n = index.size() - p;
            else {
                if (p >= index.size()) return false;
                n = index[p++];
            }
            if (n > index.size() - p) return false;
            v.setObjectId(Oid(index.begin() + long(p), index.begin() + long(p + n)));
            p += n;
            break;
        }
        default: return false;
        }
        out.push_back(std::move(v));
    }
    // Left-over sub-identifiers mean the OID is too long for the INDEX clause.
    return p == index.size();
}

void Store::decodeIndexColumns(const Table &t, const Oid &index, Row &row) const {
    std::vector<Value> parts;
    if (!SplitIndex(t.index, index, parts)) return;
    for (size_t c = 0; c < t.cols.size(); ++c) {
        int ip = t.cols[c].indexPos;
        // The value is copied only when the column has the same syntax as its index part.
        // Otherwise the column keeps its neutral value.
        if (ip >= 0 && size_t(ip) < parts.size() && parts[size_t(ip)].syntax == t.cols[c].syntax)
            row.values[c] = parts[size_t(ip)];
    }
}

Row *Store::insertRow(Table &t, const Oid &index, uint32_t handle, uint32_t client, uint32_t ctime, uint32_t state) {
    auto [it, fresh] = t.rows.try_emplace(index);
    // An existing row is left as it is, and neither instances_ nor nextHandle_ has been touched
    // yet.
    if (!fresh) return nullptr;
    Row &row = it->second;
    row.handle = handle;
    row.client = client;
    row.ctime = ctime;
    row.state = state;
    row.values.reserve(t.cols.size());
    // One value per column, in the order of cols, so that a column position can index values
    // directly.
    for (const auto &c : t.cols) row.values.push_back(NeutralValue(c.syntax));
    decodeIndexColumns(t, index, row);
    // Refers to the key held in the map rather than to a copy, so the entry in instances_ has to
    // go whenever the row does.
    instances_[handle] = InstRef{&t, &it->first};
    // After the highest handle this wraps to 0, which is why the places that pick a handle step
    // over 0 as well as over handles in use.
    if (handle >= nextHandle_) nextHandle_ = handle + 1;
    return &row;
}

bool Store::checkIndex(const Table &t, const Oid &index, Failure &f) const {
    std::vector<Value> parts;
    // The one extra sub-identifier is the column, which stands between entry and index in every
    // instance OID. A table without index parts takes any index that is not empty and fits that
    // length.
    if (index.empty() || t.oid.size() + 1 + index.size() > kMaxOidLen ||
        (!t.index.empty() && !SplitIndex(t.index, index, parts))) {
        f = {CVA_ERR_BAD_ARGUMENT, "Instance OID " + OidText(index) + " does not fit the index of " + t.name};
        return false;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string why;
        Misfit m = CheckLimits(t.index[i].limits, parts[i], t.index[i].name, why);
        if (m != Misfit::None) {
            f = {CVA_ERR_BAD_ARGUMENT,
                 "Instance OID " + OidText(index) + " does not fit the index of " + t.name + ": " + why, m};
            return false;
        }
    }
    return true;
}

bool Store::addInstance(const Oid &entry, const Oid &index, uint32_t client, Table *&table, Row *&row, Failure &f) {
    table = findTable(entry);
    if (!table) {
        f = {CVA_ERR_NO_SUCH_TABLE_ENTRY, "No such table entry: " + OidText(entry)};
        return false;
    }
    if (table->agentOwned) {
        f = {CVA_ERR_NOT_WRITABLE, "The agent keeps the rows of " + table->name + " itself"};
        return false;
    }
    if (!checkIndex(*table, index, f)) return false;
    if (table->rows.count(index)) {
        f = {CVA_ERR_INSTANCE_EXISTS, "Instance already exists: " + OidText(entry) + "." + OidText(index)};
        return false;
    }
    // Remembered before the search for a free handle, so that a rollback also gives back the
    // number.
    uint32_t oldNext = nextHandle_;
    while (nextHandle_ == 0 || instances_.count(nextHandle_)) ++nextHandle_;
    uint32_t ctime = uint32_t(time(nullptr));
    row = insertRow(*table, index, nextHandle_, client, ctime, 0);
    // Undo steps run newest first, so by the time this one erases the row, later changes to it
    // have already been undone.
    onUndo([this, tb = table, index, handle = row->handle, oldNext] {
        instances_.erase(handle);
        tb->rows.erase(index);
        nextHandle_ = oldNext;
    });
    if (journal) {
        Writer w;
        w.u8(RecAdd);
        w.oid(entry);
        w.oid(index);
        w.u32(row->handle);
        w.u32(client);
        w.u32(ctime);
        w.u32(0);
        journal(w.data());
    }
    return true;
}

// The rows of an agent-owned table are the agent's alone.
static bool ClientMayChange(const Table *t, Failure &f) {
    if (!t) {
        f = {CVA_ERR_BAD_HANDLE, "Invalid table entry handle"};
        return false;
    }
    if (t->agentOwned) {
        f = {CVA_ERR_NOT_WRITABLE, "The agent keeps the rows of " + t->name + " itself"};
        return false;
    }
    return true;
}

// Rows made here are enabled at once and have neither undo step nor journal record. dump leaves
// out agent-owned tables, so their rows have to be filled again at each start. Null means the
// index is already taken.
Row *Store::addAgentRow(Table &t, const Oid &index) {
    while (nextHandle_ == 0 || instances_.count(nextHandle_)) ++nextHandle_;
    return insertRow(t, index, nextHandle_, 0, uint32_t(time(nullptr)), CVA_INSTANCE_ENABLED);
}

bool Store::setState(uint32_t tableHandle, uint32_t instance, uint32_t state, Failure &f) {
    Table *t = tableByHandle(tableHandle);
    if (!ClientMayChange(t, f)) return false;
    const Oid *index = nullptr;
    Row *row = instanceByHandle(t, instance, &index);
    if (!row) {
        f = {CVA_ERR_NO_SUCH_INSTANCE, "No such table entry instance (handle " + std::to_string(instance) + ")"};
        return false;
    }
    onUndo([this, t, index = *index, old = row->state] {
        if (Row *r = rowAt(t, index)) r->state = old;
    });
    row->state = state;
    if (journal) {
        Writer w;
        w.u8(RecState);
        w.oid(t->oid);
        w.oid(*index);
        w.u32(state);
        journal(w.data());
    }
    return true;
}

bool Store::removeInstance(uint32_t tableHandle, uint32_t instance, Failure &f) {
    Table *t = tableByHandle(tableHandle);
    if (!ClientMayChange(t, f)) return false;
    const Oid *index = nullptr;
    if (!instanceByHandle(t, instance, &index)) {
        f = {CVA_ERR_NO_SUCH_INSTANCE, "No such table entry instance (handle " + std::to_string(instance) + ")"};
        return false;
    }
    // The record is written while the row still exists, because index points at the key inside it.
    if (journal) {
        Writer w;
        w.u8(RecRemove);
        w.oid(t->oid);
        w.oid(*index);
        journal(w.data());
    }
    // A copy, since the key that index points at disappears with the row.
    Oid key = *index;
    auto node = t->rows.find(key);
    // The row's contents move into the undo step, so after this the node in the map may only be
    // erased. On rollback the row gets a new place in the map, and its entry in instances_ is made
    // anew to point at the new key.
    onUndo([this, t, key, row = std::move(node->second)] {
        auto [it, fresh] = t->rows.try_emplace(key, row);
        if (fresh) instances_[row.handle] = InstRef{t, &it->first};
    });
    instances_.erase(instance);
    t->rows.erase(node);
    return true;
}

void Store::rollback() {
    // Newest first: if a row was added and then a value set in it, the value is put back while the
    // row is still there. The steps change memory only and write no journal records.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
    undo_.clear();
}

// Applies one record straight to memory. Malformed means the bytes do not make a record, Aside
// means a sound record that does not fit what is registered now, and Applied also covers records
// that have nothing left to do.
Store::Replayed Store::load(const std::string &payload) {
    using R = Replayed;
    Reader r(payload);
    uint8_t type = r.u8();
    switch (type) {
    case RecAdd: {
        Oid entry = r.oid(), index = r.oid();
        // The fields must be read in the order addInstance and dump write them. done() is asked
        // only after the last read, so one test covers the whole record.
        uint32_t handle = r.u32(), client = r.u32(), ctime = r.u32(), state = r.u32();
        if (!r.done() || handle == 0 || entry.empty() || index.empty() || entry.size() + 1 + index.size() > kMaxOidLen)
            return R::Malformed;
        Table *t = findTable(entry);
        if (!t || t->agentOwned) return R::Aside;
        Failure f;
        // An index this module does not allow (an older agent took it): kept
        // aside, not served.
        if (!checkIndex(*t, index, f)) return R::Aside;
        if (t->rows.count(index)) return R::Applied; // already there
        if (instances_.count(handle)) {
            // Taken meanwhile by a row of another table (this one's module was
            // away for a while): the row keeps its place under a new handle.
            while (nextHandle_ == 0 || instances_.count(nextHandle_)) ++nextHandle_;
            handle = nextHandle_;
        }
        insertRow(*t, index, handle, client, ctime, state);
        return R::Applied;
    }
    case RecState:
    case RecRemove: {
        Oid entry = r.oid(), index = r.oid();
        uint32_t state = type == RecState ? r.u32() : 0;
        if (!r.done() || entry.empty() || index.empty()) return R::Malformed;
        Table *t = findTable(entry);
        if (!t) return R::Aside;
        auto it = t->rows.find(index);
        // The row is not there, so there is no state to change and nothing to remove.
        if (it == t->rows.end()) return R::Applied;
        if (type == RecState)
            it->second.state = state;
        else {
            instances_.erase(it->second.handle);
            t->rows.erase(it);
        }
        return R::Applied;
    }
    case RecSet: {
        Oid oid = r.oid();
        Value v = r.value();
        if (!r.done() || oid.empty() || KindOf(v.syntax) == ValueKind::Invalid) return R::Malformed;
        Target t;
        Failure f;
        if (!resolveData(oid, t, f))
            return f.code == CVA_ERR_NO_SUCH_INSTANCE ? R::Applied : R::Aside; // row gone: drop
        // The same checks as a live change: a module that changed its syntax
        // or limits, or a value an older agent let in, is kept aside.
        if (!checkValue(t, v, f, oid)) return R::Aside;
        if (!ClientWritable(t)) return R::Aside;
        if (KindOf(v.syntax) == ValueKind::Number32) v.num &= 0xFFFFFFFFu;
        if (t.scalar) {
            t.scalar->value = v;
            t.scalar->changed = true;
        } else
            t.row->values[size_t(t.col)] = v;
        return R::Applied;
    }
    case RecNextHandle: {
        uint32_t next = r.u32();
        if (!r.done()) return R::Malformed;
        // Never lowered, because rows loaded earlier may already have pushed it further.
        nextHandle_ = std::max(nextHandle_, next);
        return R::Applied;
    }
    default: return R::Malformed;
    }
}

// The order matters for load: a row's RecAdd comes before its RecSet records, which would
// otherwise find no row and be dropped.
void Store::dump(const std::function<void(const std::string &)> &out) const {
    Writer next;
    next.u8(RecNextHandle);
    next.u32(nextHandle_);
    out(next.data());
    for (const auto &s : scalars_) {
        // A scalar nobody has set is not written, so it takes the default it is registered with at
        // the next start.
        if (!s->changed) continue;
        Writer w;
        w.u8(RecSet);
        Oid o = s->oid;
        o.push_back(0);
        w.oid(o);
        w.value(s->value);
        out(w.data());
    }
    for (const auto &t : tables_) {
        if (t->agentOwned) continue;
        for (const auto &[index, row] : t->rows) {
            Writer w;
            w.u8(RecAdd);
            w.oid(t->oid);
            w.oid(index);
            w.u32(row.handle);
            w.u32(row.client);
            w.u32(row.ctime);
            w.u32(row.state);
            out(w.data());
            for (size_t c = 0; c < t->cols.size(); ++c) {
                // These need no record: insertRow decodes the index columns from the index and
                // gives the others their neutral value. A counter still at zero is left out this
                // way, one at 7 gets a RecSet.
                if (t->cols[c].indexPos >= 0 || row.values[c] == NeutralValue(t->cols[c].syntax)) continue;
                Writer s;
                s.u8(RecSet);
                Oid o = t->oid;
                o.push_back(t->cols[c].sub);
                o.insert(o.end(), index.begin(), index.end());
                s.oid(o);
                s.value(row.values[c]);
                out(s.data());
            }
        }
    }
}

} // namespace cva
