// The control protocol between libcorvagent and corvagentd, defined once:
// one request and one reply record per operation. Each record lists its
// fields in one visit function, which both the encoder and the decoder walk,
// so the two sides cannot drift apart.
//
// A frame is a 4-byte little-endian payload length (1 to kMaxFrame) followed
// by the payload. A request payload is the operation byte and the request
// record's fields; a reply payload is the operation byte with bit 7 set, a
// 32-bit status and, on CVA_OK, the reply record's fields, otherwise one text
// with the details. Field encodings are those of wire.h.
//
// Versioning: the frame, the error reply and the start of the hello (the
// operation byte, kProtocolMagic, the version) stay as they are in every
// version, so any two versions can tell each other apart. An agent answers a
// hello of another version with CVA_ERR_VERSION_MISMATCH and closes. The
// first release's hello had no version (its first field is the client name,
// at most kMaxName long, which can never equal the magic); the agent
// recognises it as version 1. That release's agent answers the versioned
// hello with CVA_ERR_PROTOCOL, which the client reports as a version mismatch.
// Change kProtocolVersion whenever any record below changes.
#pragma once

#include "corvagent.h"
#include "wire.h"

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace cva {

constexpr uint32_t kProtocolMagic = 0x50415643; // "CVAP"
constexpr uint32_t kProtocolVersion = 4;
constexpr uint32_t kMaxPath = 4096; // a client's executable
constexpr uint32_t kMaxText = kMaxFrame;
constexpr uint32_t kMaxRowsAtOnce = 1024;            // rows of one GetRows reply
constexpr uint32_t kMaxLeafsAtOnce = kMaxFrame / 16; // more cannot fit in a frame

enum Op : uint8_t {
    OpHello = 1,
    OpEnumModules = 2,
    OpEnumClients = 3,
    OpFindEntry = 4,
    OpFindInstance = 5,
    OpAddInstance = 6,
    OpSetState = 7,
    OpRemoveInstance = 8,
    OpEnumInstances = 9,
    OpGetDataHandle = 10,
    OpGetData = 11,
    OpSetData = 12,
    OpGetRows = 13,
    OpSendNotification = 14,
    OpLast = OpSendNotification,
};
constexpr uint8_t kReplyBit = 0x80;

// Replies. A record with valid() refuses a decoded value that the agent
// never sends (a zero handle).

struct NoReply {
    static void visit(auto &, auto &&) {}
    bool operator==(const NoReply &) const = default;
};

struct HandleReply {
    uint32_t handle = 0;
    static void visit(auto &s, auto &&f) { f(s.handle); }
    bool valid() const { return handle != 0; }
    bool operator==(const HandleReply &) const = default;
};

struct HelloReply {
    uint32_t client = 0; // the agent's handle for this connection
    static void visit(auto &s, auto &&f) { f(s.client); }
    bool valid() const { return client != 0; }
    bool operator==(const HelloReply &) const = default;
};

struct ModuleReply {
    std::string name;
    uint32_t handle = 0;
    static void visit(auto &s, auto &&f) {
        f(s.name, kMaxName);
        f(s.handle);
    }
    bool operator==(const ModuleReply &) const = default;
};

struct ClientReply {
    uint32_t handle = 0, pid = 0, tid = 0, regTime = 0;
    std::string name, exe;
    static void visit(auto &s, auto &&f) {
        f(s.handle);
        f(s.pid);
        f(s.tid);
        f(s.regTime);
        f(s.name, kMaxName);
        f(s.exe, kMaxPath);
    }
    bool operator==(const ClientReply &) const = default;
};

struct AddInstanceReply {
    uint32_t table = 0, instance = 0;
    static void visit(auto &s, auto &&f) {
        f(s.table);
        f(s.instance);
    }
    bool valid() const { return table != 0 && instance != 0; }
    bool operator==(const AddInstanceReply &) const = default;
};

struct InstanceReply {
    uint32_t handle = 0, client = 0, ctime = 0, state = 0, leafCount = 0;
    Oid entry, index;
    static void visit(auto &s, auto &&f) {
        f(s.handle);
        f(s.client);
        f(s.ctime);
        f(s.state);
        f(s.leafCount);
        f(s.entry);
        f(s.index);
    }
    bool operator==(const InstanceReply &) const = default;
};

struct DataReply {
    Oid oid;
    Value value;
    static void visit(auto &s, auto &&f) {
        f(s.oid);
        f(s.value);
    }
    bool operator==(const DataReply &) const = default;
};

// One leaf of a row: its data handle on this connection, its OID, its value.
struct LeafValue {
    uint32_t handle = 0;
    Oid oid;
    Value value;
    static void visit(auto &s, auto &&f) {
        f(s.handle);
        f(s.oid);
        f(s.value);
    }
    bool operator==(const LeafValue &) const = default;
};

// Whole rows, every leaf of each, read in one turn of the agent: a
// consistent snapshot.
struct RowsReply {
    std::vector<LeafValue> leafs;
    static void visit(auto &s, auto &&f) { f(s.leafs, kMaxLeafsAtOnce); }
    bool operator==(const RowsReply &) const = default;
};

// How many notification targets took a notification.
struct CountReply {
    uint32_t count = 0;
    static void visit(auto &s, auto &&f) { f(s.count); }
    bool operator==(const CountReply &) const = default;
};

// One binding a client gives a notification.
struct NotifyBinding {
    Oid oid;
    Value value;
    static void visit(auto &s, auto &&f) {
        f(s.oid);
        f(s.value);
    }
    bool operator==(const NotifyBinding &) const = default;
};

// Requests, each naming its operation and its reply record.

struct HelloReq {
    static constexpr Op kOp = OpHello;
    using Reply = HelloReply;
    uint32_t magic = kProtocolMagic;
    uint32_t version = kProtocolVersion;
    std::string name;
    uint32_t tid = 0; // the calling thread, for the client listing
    static void visit(auto &s, auto &&f) {
        f(s.magic);
        f(s.version);
        f(s.name, kMaxName);
        f(s.tid);
    }
    bool operator==(const HelloReq &) const = default;
};

struct EnumModulesReq {
    static constexpr Op kOp = OpEnumModules;
    using Reply = ModuleReply;
    uint32_t index = 0; // 1-based; 0 is the first too
    static void visit(auto &s, auto &&f) { f(s.index); }
    bool operator==(const EnumModulesReq &) const = default;
};

struct EnumClientsReq {
    static constexpr Op kOp = OpEnumClients;
    using Reply = ClientReply;
    uint32_t index = 0; // 0 starts a new listing
    static void visit(auto &s, auto &&f) { f(s.index); }
    bool operator==(const EnumClientsReq &) const = default;
};

struct FindEntryReq {
    static constexpr Op kOp = OpFindEntry;
    using Reply = HandleReply;
    Oid entry;
    static void visit(auto &s, auto &&f) { f(s.entry); }
    bool operator==(const FindEntryReq &) const = default;
};

struct FindInstanceReq {
    static constexpr Op kOp = OpFindInstance;
    using Reply = HandleReply;
    uint32_t table = 0;
    Oid index;
    static void visit(auto &s, auto &&f) {
        f(s.table);
        f(s.index);
    }
    bool operator==(const FindInstanceReq &) const = default;
};

struct AddInstanceReq {
    static constexpr Op kOp = OpAddInstance;
    using Reply = AddInstanceReply;
    Oid entry, index;
    static void visit(auto &s, auto &&f) {
        f(s.entry);
        f(s.index);
    }
    bool operator==(const AddInstanceReq &) const = default;
};

struct SetStateReq {
    static constexpr Op kOp = OpSetState;
    using Reply = NoReply;
    uint32_t table = 0, instance = 0, state = 0;
    static void visit(auto &s, auto &&f) {
        f(s.table);
        f(s.instance);
        f(s.state);
    }
    bool operator==(const SetStateReq &) const = default;
};

struct RemoveInstanceReq {
    static constexpr Op kOp = OpRemoveInstance;
    using Reply = NoReply;
    uint32_t table = 0, instance = 0;
    static void visit(auto &s, auto &&f) {
        f(s.table);
        f(s.instance);
    }
    bool operator==(const RemoveInstanceReq &) const = default;
};

struct EnumInstancesReq {
    static constexpr Op kOp = OpEnumInstances;
    using Reply = InstanceReply;
    uint32_t index = 0; // 0 starts a new listing
    uint32_t table = 0;
    static void visit(auto &s, auto &&f) {
        f(s.index);
        f(s.table);
    }
    bool operator==(const EnumInstancesReq &) const = default;
};

struct GetDataHandleReq {
    static constexpr Op kOp = OpGetDataHandle;
    using Reply = HandleReply;
    Oid oid;
    static void visit(auto &s, auto &&f) { f(s.oid); }
    bool operator==(const GetDataHandleReq &) const = default;
};

struct GetDataReq {
    static constexpr Op kOp = OpGetData;
    using Reply = DataReply;
    uint32_t data = 0;
    static void visit(auto &s, auto &&f) { f(s.data); }
    bool operator==(const GetDataReq &) const = default;
};

struct SetDataReq {
    static constexpr Op kOp = OpSetData;
    using Reply = NoReply;
    uint32_t data = 0;
    Value value;
    static void visit(auto &s, auto &&f) {
        f(s.data);
        f(s.value);
    }
    bool operator==(const SetDataReq &) const = default;
};

// The rows of a table from index on (the row with that index first, if it
// exists), in index order: at most maxRows of them, and only as many whole
// rows as fit in one frame.
struct GetRowsReq {
    static constexpr Op kOp = OpGetRows;
    using Reply = RowsReply;
    uint32_t table = 0;
    Oid index;
    uint32_t maxRows = 0;
    static void visit(auto &s, auto &&f) {
        f(s.table);
        f(s.index);
        f(s.maxRows);
    }
    bool operator==(const GetRowsReq &) const = default;
};

// A notification of a loaded module with its objects, to every target.
struct SendNotificationReq {
    static constexpr Op kOp = OpSendNotification;
    using Reply = CountReply;
    Oid notification;
    std::vector<NotifyBinding> bindings;
    static void visit(auto &s, auto &&f) {
        f(s.notification);
        f(s.bindings, kMaxLeafsAtOnce);
    }
    bool operator==(const SendNotificationReq &) const = default;
};

// Every request, in operation order: the agent's dispatch table and the
// round-trip test are built from this list.
using Requests = std::tuple<HelloReq, EnumModulesReq, EnumClientsReq, FindEntryReq, FindInstanceReq, AddInstanceReq,
                            SetStateReq, RemoveInstanceReq, EnumInstancesReq, GetDataHandleReq, GetDataReq, SetDataReq,
                            GetRowsReq, SendNotificationReq>;

namespace detail {

template <size_t... I>
constexpr bool InOpOrder(std::index_sequence<I...>) {
    return ((std::tuple_element_t<I, Requests>::kOp == I + 1) && ...);
}
static_assert(std::tuple_size_v<Requests> == OpLast, "one request record per operation");
static_assert(InOpOrder(std::make_index_sequence<OpLast>{}), "Requests lists the operations in order");

struct Put {
    Writer &w;
    void operator()(uint32_t v) { w.u32(v); }
    void operator()(const std::string &s, uint32_t) { w.str(s); }
    void operator()(const Oid &o) { w.oid(o); }
    void operator()(const Value &v) { w.value(v); }
    template <class T>
    void operator()(const std::vector<T> &list, uint32_t) {
        w.u32(uint32_t(list.size()));
        for (const T &e : list) T::visit(e, *this);
    }
};

struct Get {
    Reader &r;
    void operator()(uint32_t &v) { v = r.u32(); }
    void operator()(std::string &s, uint32_t maxLen) { s = r.str(maxLen); }
    void operator()(Oid &o) { o = r.oid(); }
    void operator()(Value &v) { v = r.value(); }
    template <class T>
    void operator()(std::vector<T> &list, uint32_t maxCount) {
        uint32_t n = r.u32();
        list.clear();
        if (n > maxCount) return r.fail();
        for (uint32_t i = 0; i < n && r.ok(); ++i) T::visit(list.emplace_back(), *this);
    }
};

} // namespace detail

template <class R>
void EncodeFields(Writer &w, const R &rec) {
    R::visit(rec, detail::Put{w});
}

// Reads the record's fields; false unless they are well-formed, within
// their limits and take up the rest of the payload exactly.
template <class R>
bool DecodeFields(Reader &r, R &rec) {
    R::visit(rec, detail::Get{r});
    if constexpr (requires { rec.valid(); })
        if (!rec.valid()) r.fail();
    return r.done();
}

template <class Req>
std::string RequestFrame(const Req &req) {
    Writer w;
    w.u8(Req::kOp);
    EncodeFields(w, req);
    return w.frame();
}

template <class Reply>
std::string ReplyFrame(uint8_t op, const Reply &reply) {
    Writer w;
    w.u8(uint8_t(op | kReplyBit));
    w.u32(CVA_OK);
    EncodeFields(w, reply);
    return w.frame();
}

std::string ErrorFrame(uint8_t op, int code, const std::string &text);

// The protocol version a hello payload (operation byte included) speaks,
// from its unchanging start: the version field of a versioned hello, 1 for
// a well-formed hello of the first release, 0 for anything else.
uint32_t HelloVersion(const std::string &payload);

} // namespace cva
