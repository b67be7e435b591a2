// The agent's object store: scalars and conceptual tables, kept in OID order
// so that SNMP Get/GetNext and the framework operations work on the same
// values. Single-threaded: only the daemon's poll loop touches it.
#pragma once

#include "constraints.h"
#include "wire.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace cva {

enum class Access { NotAccessible, Notify, ReadOnly, ReadWrite, ReadCreate, WriteOnly };

inline bool Readable(Access a) { return a == Access::ReadOnly || a == Access::ReadWrite || a == Access::ReadCreate; }
inline bool Writable(Access a) { return a == Access::ReadWrite || a == Access::ReadCreate || a == Access::WriteOnly; }

struct Column {
    uint32_t sub = 0;
    bool rowStatus = false;  // a RowStatus column (SNMPv2-TC): rows may be made over SNMP
    bool hasDefault = false; // the module gives a DEFVAL: a new row need not be given it
    Value defaultValue;
    std::string name;
    uint32_t syntax = 0;
    Access access = Access::ReadOnly;
    int indexPos = -1; // position in the entry's INDEX clause, -1 if not an index
    Limits limits;
};

struct IndexPart {
    uint32_t syntax = 0;
    bool implied = false;
    std::string name; // the index object
    Limits limits;
};

struct Row {
    uint32_t handle = 0;
    uint32_t client = 0;
    uint32_t ctime = 0;
    uint32_t state = 0;
    std::vector<Value> values; // one per column, in column order
};

struct Table {
    uint32_t handle = 0;
    Oid oid; // the entry node
    std::string name, module;
    std::vector<Column> cols; // ascending sub-identifier
    std::vector<IndexPart> index;
    std::map<Oid, Row> rows; // by index OID
    bool agentOwned = false; // rows the agent makes itself: not kept, not changed by clients
    int columnBySub(uint32_t sub) const;
    int rowStatusColumn() const; // -1 when none
};

// TestAndIncr (SNMPv2-TC): a Set must give the current value, which then
// goes up by one.
enum class Special { None, SysUpTime, Live, TestAndIncr };

struct Scalar {
    Oid oid; // without the trailing .0
    std::string name, module;
    uint32_t syntax = 0;
    Access access = Access::ReadOnly;
    bool agentOwned = false; // the agent's own value: clients may not set it
    Special special = Special::None;
    std::function<Value()> live; // Special::Live: the value, worked out at each read
    bool changed = false;        // set through SNMP or a client: kept in the journal
    Value value;
    Limits limits;
};

// What an OID names: a scalar, or one leaf of one row.
struct Target {
    Scalar *scalar = nullptr;
    Table *table = nullptr;
    int col = -1;
    const Oid *index = nullptr;
    Row *row = nullptr;
    uint32_t syntax() const;
    Access access() const;
    const Limits *limits() const;
    std::string name() const;
};

// Whether a framework client (or the journal) may change the object: not
// one whose value the agent keeps, nor an index column.
bool ClientWritable(const Target &t);

struct Failure {
    int code = 0;                 // CVA_ERR_*
    std::string text;             // the detail for the client
    Misfit misfit = Misfit::None; // for a value the module's limits refuse
};

// Journal record types.
enum RecordType : uint8_t {
    RecAdd = 1,        // entry OID, index OID, handle, client, ctime, state
    RecState = 2,      // entry OID, index OID, state
    RecRemove = 3,     // entry OID, index OID
    RecSet = 4,        // full instance OID, value
    RecNextHandle = 5, // the next instance handle to give (handles are not reused)
};

Value NeutralValue(uint32_t syntax);
std::string SyntaxName(uint32_t syntax);

class Store {
public:
    // Called with each change as a journal record payload.
    std::function<void(const std::string &)> journal;
    // The time base of sysUpTime.
    std::function<uint32_t()> uptime;

    Scalar &addScalar(Scalar s);
    Table &addTable(Table t);
    bool registered(const Oid &oid) const;

    // SNMP side. Exact: the object instance (scalar.0 or entry.col.index).
    bool getExact(const Oid &oid, Target &t);
    // The first readable instance after oid; skipCounter64 for SNMPv1.
    bool getNext(const Oid &oid, bool skipCounter64, Oid &next, Target &t);
    Value read(const Target &t) const;
    // Whether oid lies under a served object (its instance may be missing).
    bool objectKnown(const Oid &oid) const;

    // Framework side: scalars also without the .0.
    bool resolveData(const Oid &oid, Target &t, Failure &f);
    // Checks the value's type against the object; the caller checks access.
    bool checkValue(const Target &t, const Value &v, Failure &f, const Oid &oid) const;
    void write(const Target &t, const Value &v, const Oid &oid);

    Table *findTable(const Oid &entryOid);
    // The table one of whose column instances oid names, whether or not
    // the row exists: the column and the index; null when none.
    Table *tableOf(const Oid &oid, int &col, Oid &index);
    Table *tableByHandle(uint32_t h);
    Row *instanceByHandle(Table *t, uint32_t h, const Oid **index);
    bool addInstance(const Oid &entry, const Oid &index, uint32_t client, Table *&table, Row *&row, Failure &f);
    bool setState(uint32_t tableHandle, uint32_t instance, uint32_t state, Failure &f);
    bool removeInstance(uint32_t tableHandle, uint32_t instance, Failure &f);
    // A row of an agent-owned table, enabled, never journalled.
    Row *addAgentRow(Table &t, const Oid &index);
    bool indexFits(const Table &t, const Oid &index) const {
        Failure f;
        return checkIndex(t, index, f);
    }

    // What became of a journal record read back.
    enum class Replayed {
        Applied,
        Aside,     // does not fit the loaded modules (now): kept aside by the caller, written back on compaction
        Malformed, // not a record this agent writes: damage
    };
    Replayed load(const std::string &payload);
    // load() == Applied.
    bool replay(const std::string &payload) { return load(payload) == Replayed::Applied; }
    // Every record that rebuilds the current state.
    void dump(const std::function<void(const std::string &)> &out) const;

    // Changes since the last settle() can be taken back, for when they
    // cannot be stored: only while a journal takes them.
    size_t changes() const { return undo_.size(); }
    void settle() { undo_.clear(); }
    void rollback();

    const std::vector<std::unique_ptr<Table>> &tables() const { return tables_; }
    const std::vector<std::unique_ptr<Scalar>> &scalars() const { return scalars_; }
    size_t rowCount() const { return instances_.size(); }

private:
    struct Reg {
        Scalar *scalar = nullptr;
        Table *table = nullptr;
    };
    bool firstIn(const Reg &r, const Oid *after, bool skip64, Oid &next, Target &t);
    void decodeIndexColumns(const Table &t, const Oid &index, Row &row) const;
    // Whether index has the shape and values the entry's INDEX clause allows.
    bool checkIndex(const Table &t, const Oid &index, Failure &f) const;
    Row *insertRow(Table &t, const Oid &index, uint32_t handle, uint32_t client, uint32_t ctime, uint32_t state);

    std::map<Oid, Reg> reg_;
    std::vector<std::unique_ptr<Scalar>> scalars_;
    std::vector<std::unique_ptr<Table>> tables_;
    struct InstRef {
        Table *table;
        const Oid *index;
    };
    std::unordered_map<uint32_t, InstRef> instances_;
    uint32_t nextHandle_ = 1;
    // Newest last. They find rows by table and index, never by pointer: a
    // row removed and put back is a new node.
    std::vector<std::function<void()>> undo_;
    void onUndo(std::function<void()> f) {
        if (journal) undo_.push_back(std::move(f));
    }
    Row *rowAt(Table *t, const Oid &index) {
        auto it = t->rows.find(index);
        return it == t->rows.end() ? nullptr : &it->second;
    }
};

} // namespace cva
