/*
 * Turns SNMP datagrams into answers from the store or from a recording. HandleSnmp passes SNMPv3
 * to HandleV3 and decodes the older versions itself; both settle the requester's rights and then
 * leave the answer to a recording, to the divert callback or to Dispatch. Dispatch works on store
 * values and encodes through a callback, so it need not know about communities or USM. A Set goes
 * through SnmpSet::test and only then apply, while RefuseSnmpSet builds an error answer for a Set
 * whose changes were undone afterwards.
 */
#include "snmp.h"
#include "rowstatus.h"
#include "stats.h"

#include "recording.h"
#include "simulate.h"

#include "corvagent.h"

#include "snmp_wire.h"
#include "snmpcodec.h"

#include <algorithm>
#include <functional>

namespace cva {

namespace {

// Limits the repeated part of one GetBulk, whatever maxRepetitions allows; the non-repeaters are
// not counted in it.
constexpr long kMaxBulkVarbinds = 2000;

// These are the protocol's error-status numbers and are written into errorStatus as they stand, so
// they must not be renumbered.
enum Err : long {
    NoError = 0,
    TooBig = 1,
    NoSuchName = 2,
    BadValue = 3,
    GenErr = 5,
    NoAccess = 6,
    WrongType = 7,
    WrongLength = 8,
    WrongValue = 10,
    NoCreation = 11,
    CommitFailed = 14,
    NotWritable = 17,
};

using VarBind = Binding;

// An exception is a value with a syntax and no content. ToWire lets the three exception syntaxes
// through unchanged, where another unknown syntax would turn into NULL.
Value Exception(uint32_t syntax) {
    Value v;
    v.syntax = syntax;
    return v;
}

} // namespace

// A request's value as the store takes it. A value of no type of ours (an
// exception, or net-snmp's special Opaque types) is always the wrong type.
Value FromWire(const snmpcodec::VarBind &vb) {
    Value out;
    out.syntax = vb.syntax;
    switch (vb.syntax) {
    case SNMP_SYNTAX_INT:
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_UINT32: out.num = vb.number; break;
    case SNMP_SYNTAX_CNTR64: out.num = vb.counter64; break;
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_IPADDR:
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_NSAPADDR:
    case SNMP_SYNTAX_BITS: out.bytes.assign(vb.octets.begin(), vb.octets.end()); break;
    case SNMP_SYNTAX_OID: out.setObjectId(vb.oid); break;
    case SNMP_SYNTAX_NULL: break;
    default: out.syntax = snmpcodec::kNoSyntax;
    }
    return out;
}

// A binding of a reply; a value of no type of ours goes out as NULL.
snmpcodec::VarBind ToWire(Oid name, const Value &v) {
    snmpcodec::VarBind vb;
    vb.name = std::move(name);
    vb.syntax = v.syntax;
    switch (v.syntax) {
    case SNMP_SYNTAX_INT:
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    // Only the low 32 bits go out, however wide the number is held: -1 is sent as the bits
    // 0xFFFFFFFF.
    case SNMP_SYNTAX_UINT32: vb.number = uint32_t(v.num); break;
    case SNMP_SYNTAX_CNTR64: vb.counter64 = v.num; break;
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_IPADDR:
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_NSAPADDR:
    case SNMP_SYNTAX_BITS: vb.octets.assign(v.bytes.begin(), v.bytes.end()); break;
    case SNMP_SYNTAX_OID: vb.oid = v.objectId(); break;
    case SNMP_SYNTAX_NOSUCHOBJECT:
    case SNMP_SYNTAX_NOSUCHINSTANCE:
    case SNMP_SYNTAX_ENDOFMIBVIEW: break;
    default: vb.syntax = SNMP_SYNTAX_NULL;
    }
    return vb;
}

void SnmpInit() {
    // With no handler of its own net-snmp falls back to stderr.
    snmpcodec::QuietNetSnmpLog();
}

// Checks every binding before apply writes one, so that a Set takes effect as a whole or not at
// all. It fills rows_ and targets_, which apply reads by the same index; apply therefore needs the
// same bindings and a test that returned SetOk. On failure bad is the 1-based position of the
// binding to blame.
long SnmpSet::test(Store &store, bool v1, const Rights &rights, const std::vector<Binding> &in, size_t &bad) {
    auto fail = [&](long status, size_t index) {
        bad = index;
        return status;
    };
    // Without any write right the first binding is blamed, since no single one is at fault. SNMPv1
    // has no noAccess and gets noSuchName.
    if (!rights.canWrite) return fail(v1 ? NoSuchName : NoAccess, 1);
    // RFC 3416 4.2.5: outside the view before anything else.
    if (rights.write)
        for (size_t i = 0; i < in.size(); ++i)
            if (!rights.write->contains(in[i].oid)) return fail(v1 ? NoSuchName : NoAccess, i + 1);
    // SNMPv1 knows fewer errors: a name that cannot be made is noSuchName,
    // a value refused is badValue.
    auto refuse = [&](long status, size_t index) {
        // Only the four statuses that concern the name become noSuchName; a wrong type or length,
        // for example, becomes badValue.
        if (v1)
            status = status == SetNoCreation || status == SetInconsistentName || status == SetNotWritable ||
                             status == SetNoAccess
                         ? NoSuchName
                         : BadValue;
        return fail(status, index);
    };
    rows_ = RowSets();
    size_t at = 0;
    // Rows are planned first because a binding that belongs to a planned row may name an instance
    // that does not exist yet. The loop below skips those; their targets_ entries stay empty. The
    // position in at is reported as plan gives it, without the + 1 of the loops.
    if (long err = rows_.plan(store, in, at)) return refuse(err, at);
    targets_.assign(in.size(), Target());
    for (size_t i = 0; i < in.size(); ++i) {
        if (rows_.covers(i)) continue;
        const Oid &o = in[i].oid;
        Target &tt = targets_[i];
        // getExact also fills tt, which the checks below and later apply rely on. A row that is
        // not enabled counts as missing, as it does for a Get.
        bool exists = store.getExact(o, tt) && (!tt.row || (tt.row->state & CVA_INSTANCE_ENABLED));
        if (!exists) {
            // A missing instance of a known object that is no scalar is noCreation; an unknown
            // name or a missing scalar instance is notWritable. SNMPv1 gets noSuchName for both.
            bool rowMissing = store.objectKnown(o) && !tt.scalar;
            return fail(v1 ? NoSuchName : (rowMissing ? NoCreation : NotWritable), i + 1);
        }
        bool serial = tt.scalar && tt.scalar->special == Special::TestAndIncr;
        // A scalar with special handling other than TestAndIncr is refused even when its access
        // would allow writing.
        if (!Writable(tt.access()) || (tt.scalar && tt.scalar->special != Special::None && !serial))
            return fail(v1 ? NoSuchName : NotWritable, i + 1);
        Failure f;
        // The value is checked before the TestAndIncr comparison below, which looks at the number
        // alone and would not notice a wrong type.
        if (!store.checkValue(tt, in[i].value, f, o)) return refuse(SetErrorOf(f), i + 1);
        // TestAndIncr: only the value it holds is taken.
        if (serial && (in[i].value.num & 0xFFFFFFFFu) != tt.scalar->value.num)
            return refuse(SetInconsistentValue, i + 1);
    }
    return SetOk;
}

// Has no way to report an error, so whatever can refuse a binding belongs in test. One binding is
// added to out for each one of the request, in the same order, as a Set's answer requires.
void SnmpSet::apply(Store &store, const std::vector<Binding> &in, std::vector<snmpcodec::VarBind> &out) {
    rows_.apply(store);
    for (size_t i = 0; i < in.size(); ++i) {
        Target &tt = targets_[i];
        if (rows_.covers(i)) {
            out.push_back(ToWire(in[i].oid, in[i].value));
        } else if (tt.scalar && tt.scalar->special == Special::TestAndIncr) {
            // Not kept across restarts: a new start picks a new value.
            tt.scalar->value.num = (tt.scalar->value.num + 1) & 0x7FFFFFFFu;
            // The answer repeats the value sent, not the new one. If 41 is held and 41 is set, 41
            // goes back and 42 is held, so a second manager still sending 41 in a later request
            // gets inconsistentValue. After 2147483647 the value wraps to 0.
            out.push_back(ToWire(in[i].oid, in[i].value));
        } else {
            store.write(tt, in[i].value, in[i].oid);
            // Read back from the store, so the answer shows what is held after the write rather
            // than what was sent.
            out.push_back(ToWire(in[i].oid, store.read(tt)));
        }
    }
}

namespace {

// Answers one request whatever carried it; encodeMessage writes an answer
// in the request's version and security (false, with the 1-based position
// of a binding it cannot carry when that is why).
using Encoder = std::function<bool(const snmpcodec::Pdu &, std::vector<uint8_t> &, size_t *)>;

// The first instance after from that the view holds (null: every one).
bool NextVisible(Store &store, const View *view, const Oid &from, bool v1, Oid &next, Target &t) {
    if (!store.getNext(from, v1, next, t)) return false;
    if (!view) return true;
    // The walk continues from view->resume(next), not from next itself. The loop ends at a visible
    // instance or at the end of the store, so resume must never lead back to an instance already
    // passed.
    while (!view->contains(next))
        if (!store.getNext(view->resume(next), v1, next, t)) return false;
    return true;
}

// The bindings' names are moved out of req into in, so after the first loop in is the only
// complete copy of the request; error answers are rebuilt from it. The contents of reply count
// only when the outcome is Reply.
SnmpOutcome Dispatch(Store &store, bool v1, const Rights &rights, long maxRepetitions, snmpcodec::Pdu &req,
                     const Encoder &encodeMessage, size_t maxReply, std::string &reply) {
    std::vector<VarBind> in;
    in.reserve(req.vbs.size());
    for (auto &vb : req.vbs) {
        // One name that is too long drops the whole request, without an error answer.
        if (vb.name.size() > kMaxOidLen) return SnmpOutcome::Drop;
        Value v = FromWire(vb);
        in.push_back({std::move(vb.name), std::move(v)});
    }

    snmpcodec::Pdu resp;
    resp.type = snmpcodec::kResponse;
    resp.requestId = req.requestId;
    std::vector<uint8_t> wire;
    // For the k-th binding of the answer, the request's binding it answers;
    // in a GetBulk each repetition answers the repeated bindings again.
    long bulkN = -1, bulkR = 0;
    // Outside GetBulk, position k of the answer is position k of the request. In a GetBulk with
    // one non-repeater and two repeated bindings, the fifth binding of the answer gives 1 + (5 - 1
    // - 1) % 2 + 1 = 3, the request's third. A position that cannot be mapped gives 0.
    auto requestPosition = [&](size_t k) -> size_t {
        if (bulkN < 0 || k <= size_t(bulkN) || bulkR <= 0) return k <= in.size() ? k : 0;
        return size_t(bulkN) + (k - 1 - size_t(bulkN)) % size_t(bulkR) + 1;
    };
    // True means that reply holds an answer, though not necessarily the one asked for: if a
    // binding cannot be encoded, the request's own bindings go out with genErr instead. False
    // means that even this failed, and the callers then drop the request.
    auto encode = [&](long errorStatus, size_t errorIndex) {
        resp.errorStatus = int(errorStatus);
        resp.errorIndex = int(errorIndex);
        size_t bad = 0;
        if (!encodeMessage(resp, wire, &bad)) {
            // A stored OID value the protocol cannot carry (first arc above
            // 2, ...): an error, never a different OID.
            size_t at = requestPosition(bad);
            resp.vbs.clear();
            for (const auto &b : in) resp.vbs.push_back(ToWire(b.oid, b.value));
            resp.errorStatus = GenErr;
            resp.errorIndex = int(at);
            if (!encodeMessage(resp, wire, nullptr)) return false;
        }
        reply.assign(wire.begin(), wire.end());
        return true;
    };
    // Discards the results gathered so far: an error answer carries the request's bindings, not
    // part of a result.
    auto fail = [&](long errorStatus, size_t index) {
        resp.vbs.clear();
        for (const auto &b : in) resp.vbs.push_back(ToWire(b.oid, b.value));
        return encode(errorStatus, index) ? SnmpOutcome::Reply : SnmpOutcome::Drop;
    };
    // An answer that does not fit even as tooBig without bindings is
    // dropped, and counted (snmpSilentDrops).
    auto tooBig = [&]() {
        resp.vbs.clear();
        if (encode(TooBig, 0) && reply.size() <= maxReply) return SnmpOutcome::Reply;
        Counters().count(&SnmpCounters::silentDrops);
        return SnmpOutcome::Drop;
    };
    // The size is known only after encoding, so the full answer is built first and replaced by
    // tooBig if it exceeds maxReply.
    auto finish = [&]() {
        if (!encode(NoError, 0)) return SnmpOutcome::Drop;
        if (reply.size() > maxReply) return tooBig();
        return SnmpOutcome::Reply;
    };

    auto &out = resp.vbs;
    Target t;
    switch (req.type) {
    case snmpcodec::kGet:
        for (size_t i = 0; i < in.size(); ++i) {
            const Oid &o = in[i].oid;
            bool visible = !rights.read || rights.read->contains(o);
            // getExact has to come before the tests that read t. A Counter64 counts as not found
            // for SNMPv1, which has no such type.
            bool found = visible && store.getExact(o, t) && Readable(t.access()) &&
                         (!t.row || (t.row->state & CVA_INSTANCE_ENABLED)) && !(v1 && t.syntax() == SNMP_SYNTAX_CNTR64);
            // In v2c and v3 a missing binding does not fail the others; it gets an exception in
            // its own place. noSuchInstance means that the object is known but this instance
            // cannot be read. A name outside the read view gets noSuchObject, so the answer does
            // not show that it exists.
            if (found)
                out.push_back(ToWire(o, store.read(t)));
            else if (v1)
                return fail(NoSuchName, i + 1);
            else
                out.push_back(
                    ToWire(o, Exception(visible && store.objectKnown(o) ? SNMP_SYNTAX_NOSUCHINSTANCE
                                                                         : SNMP_SYNTAX_NOSUCHOBJECT)));
        }
        return finish();
    case snmpcodec::kGetNext:
        for (size_t i = 0; i < in.size(); ++i) {
            Oid next;
            // At the end of the view v2c and v3 get the requested name back with endOfMibView,
            // which tells a walking manager to stop. SNMPv1 has no exceptions, so there the whole
            // request fails with noSuchName.
            if (NextVisible(store, rights.read, in[i].oid, v1, next, t))
                out.push_back(ToWire(std::move(next), store.read(t)));
            else if (v1)
                return fail(NoSuchName, i + 1);
            else
                out.push_back(ToWire(in[i].oid, Exception(SNMP_SYNTAX_ENDOFMIBVIEW)));
        }
        return finish();
    case snmpcodec::kGetBulk: {
        if (v1) return SnmpOutcome::Drop;
        // In a GetBulk the two error fields carry non-repeaters and max-repetitions. Negative
        // numbers become 0, and non-repeaters cannot exceed the bindings present: five bindings
        // with 2 give n = 2 and r = 3, with 9 they give n = 5 and r = 0.
        long n = std::max(0L, std::min(long(req.errorStatus), long(in.size())));
        long m = std::clamp(long(req.errorIndex), 0L, maxRepetitions);
        long r = long(in.size()) - n;
        // From here on requestPosition maps answer positions by repetition, so both must be set
        // before the first encode.
        bulkN = n;
        bulkR = r;
        for (long i = 0; i < n; ++i) {
            Oid next;
            if (NextVisible(store, rights.read, in[size_t(i)].oid, false, next, t))
                out.push_back(ToWire(std::move(next), store.read(t)));
            else
                out.push_back(ToWire(in[size_t(i)].oid, Exception(SNMP_SYNTAX_ENDOFMIBVIEW)));
        }
        // With 30 repeated bindings at most 2000 / 30 = 66 rounds are made. With more than 2000
        // the division gives 0, and max still allows one round.
        if (r > 0) m = std::min(m, std::max(1L, kMaxBulkVarbinds / r));
        // One cursor for each repeated binding, moved on to the instance last returned. A column
        // that has ended keeps its cursor and adds endOfMibView in each further round, so every
        // round has r bindings and the modulo in requestPosition stays right.
        std::vector<Oid> cursor;
        for (long i = n; i < long(in.size()); ++i) cursor.push_back(in[size_t(i)].oid);
        size_t estimate = 0;
        for (long rep = 0; rep < m && r > 0; ++rep) {
            bool any = false;
            for (auto &c : cursor) {
                Oid next;
                if (NextVisible(store, rights.read, c, false, next, t)) {
                    Value v = store.read(t);
                    // A name of 12 arcs with a 20-byte string counts as 24 + 20 + 16 = 60. With a
                    // maxReply of 1500 a single column therefore stops after 51 such bindings,
                    // when the sum passes 3000. The sum is tested only between rounds, so rounds
                    // stay whole.
                    estimate += next.size() * 2 + v.bytes.size() + 16;
                    c = next;
                    out.push_back(ToWire(std::move(next), v));
                    any = true;
                } else {
                    out.push_back(ToWire(c, Exception(SNMP_SYNTAX_ENDOFMIBVIEW)));
                }
            }
            // The estimate runs about twice the encoded size; the cut below trims the rest.
            if (!any || estimate > 2 * maxReply) break;
        }
        // RFC 3416 4.2.3: bindings go from the end until the answer fits,
        // whatever N, M and R, the non-repeaters' too; a GetBulk is never
        // answered tooBig. An answer that does not fit even without
        // bindings is dropped and counted.
        if (!encode(NoError, 0)) return SnmpOutcome::Drop;
        while (reply.size() > maxReply) {
            if (out.empty()) {
                Counters().count(&SnmpCounters::silentDrops);
                return SnmpOutcome::Drop;
            }
            // Shrink in proportion to the excess, at least one binding a turn.
            size_t want = size_t(double(out.size()) * maxReply / double(reply.size()));
            // With 100 bindings in 3000 bytes and room for 1500, want is 50. Where the proportion
            // would remove nothing, size() - 1 still takes one away, so the loop ends; out is not
            // empty here, so the subtraction cannot wrap.
            out.resize(std::min(want, out.size() - 1));
            if (!encode(NoError, 0)) return SnmpOutcome::Drop;
        }
        return SnmpOutcome::Reply;
    }
    case snmpcodec::kSet: {
        SnmpSet set;
        size_t bad = 0;
        // The status is already translated for the request's version, and no binding has been
        // applied when test fails.
        if (long err = set.test(store, v1, rights, in, bad)) return fail(err, bad);
        set.apply(store, in, out);
        return finish();
    }
    default: return SnmpOutcome::Drop;
    }
}

// An SNMPv3 request through the codec's USM engine: a report when USM
// refuses it, else the dispatch with the user's rights.
bool ReadV3(const SnmpAccess &access, const unsigned char *data, size_t len, snmpcodec::UsmRequest &req,
            std::string &reply, SnmpOutcome &outcome) {
    // True means that req is ready to be answered, with a user known to be in v3Users; reply and
    // outcome are then untouched. False means that outcome is settled and reply holds a report
    // unless it is Drop. A break in the switch leads to that Drop.
    std::vector<uint8_t> out;
    snmpcodec::UsmStat why{};
    // Receive asks with the user name from the message, which may not be configured, so a missing
    // user must get a level too. The count() below drops a request of such a user.
    auto minLevel = [&](const std::string &user) {
        auto it = access.v3Users.find(user);
        return it == access.v3Users.end() ? 1 : it->second.level;
    };
    switch (snmpcodec::UsmAgent::Receive(data, len, minLevel, req, out, &why)) {
    case snmpcodec::UsmAgent::Outcome::Request: {
        if (!access.v3Users.count(req.user)) break;
        if (req.contextName.empty() || (access.simulation && access.simulation->forContext(req.contextName)))
            return true;
        // Only the default context is served: any other is reported (RFC
        // 3413 3.2 step 3) at the request's security level.
        snmpcodec::Pdu report;
        report.type = snmpcodec::kReport;
        report.requestId = req.pdu.requestId;
        snmpcodec::VarBind vb;
        // This is snmpUnknownContexts.0; the codec keeps the count and returns it for the report.
        vb.name = {1, 3, 6, 1, 6, 3, 12, 1, 5, 0};
        vb.syntax = snmpcodec::kCounter32;
        vb.number = snmpcodec::UsmAgent::CountUnknownContext();
        report.vbs.push_back(std::move(vb));
        if (!snmpcodec::UsmAgent::Answer(req, report, out)) break;
        reply.assign(out.begin(), out.end());
        outcome = SnmpOutcome::Reply;
        return false;
    }
    case snmpcodec::UsmAgent::Outcome::Report:
        reply.assign(out.begin(), out.end());
        // In all these cases the report goes out, but only these three reasons are marked as a
        // refusal. Other reports, such as those of engine discovery, are an ordinary part of an
        // SNMPv3 exchange.
        outcome = why == snmpcodec::UsmStat::UnknownUserNames || why == snmpcodec::UsmStat::WrongDigests ||
                          why == snmpcodec::UsmStat::DecryptionErrors
                      ? SnmpOutcome::RefusedV3
                      : SnmpOutcome::Reply;
        return false;
    case snmpcodec::UsmAgent::Outcome::Drop: break;
    }
    outcome = SnmpOutcome::Drop;
    return false;
}

SnmpOutcome HandleV3(Store &store, const SnmpAccess &access, const unsigned char *data, size_t len,
                     std::string &reply, const SnmpDivert *divert) {
    snmpcodec::UsmRequest req;
    SnmpOutcome outcome = SnmpOutcome::Drop;
    if (!ReadV3(access, data, len, req, reply, outcome)) return outcome;
    // at() cannot throw here: ReadV3 returns true only for a user found in v3Users.
    const SnmpV3User &u = access.v3Users.at(req.user);
    // Rights only borrows the views that access owns, so access has to outlive a request that
    // divert takes for later.
    Rights rights{u.write, u.read.get(), u.writeView.get()};
    // The answer must respect both the agent's limit and the one stated by the requester; the
    // smaller counts.
    const size_t maxReply = std::min(access.maxMessageSize, req.maxSize);
    if (divert) {
        SnmpRequest taken{std::move(req.pdu), false, rights, access.maxRepetitions, maxReply, {}};
        // The answer is encoded later, with the request's security state.
        auto state = std::make_shared<snmpcodec::UsmRequest>(std::move(req));
        // The closure shares ownership of the security state, so it still works after this
        // function has returned and its locals are gone.
        taken.encode = [state](const snmpcodec::Pdu &pdu, std::vector<uint8_t> &wire) {
            return snmpcodec::UsmAgent::Answer(*state, pdu, wire);
        };
        if ((*divert)(taken)) return SnmpOutcome::Taken;
        // Keep this order: state was made after the PDU had been moved into taken, so restoring
        // req also overwrites req.pdu. A divert that returns false must leave taken.pdu intact, as
        // the request is answered from it below.
        req = std::move(*state);
        req.pdu = std::move(taken.pdu);
    }
    auto encode = [&](const snmpcodec::Pdu &pdu, std::vector<uint8_t> &wire, size_t *bad) {
        return snmpcodec::UsmAgent::Answer(req, pdu, wire, bad);
    };
    // The user's read view limits a recording only in the default context, where it stands in for
    // the agent's own objects. A recording chosen by its context name gets no view.
    if (const Recording *rec = access.simulation ? access.simulation->forContext(req.contextName) : nullptr)
        return ServeRecording(*rec, req.contextName.empty() ? rights.read : nullptr, false, access.maxRepetitions,
                              req.pdu, encode, maxReply, reply)
                   ? SnmpOutcome::Reply
                   : SnmpOutcome::Drop;
    return Dispatch(store, false, rights, access.maxRepetitions, req.pdu, encode, maxReply, reply);
}

} // namespace

SnmpOutcome HandleSnmp(Store &store, const SnmpAccess &access, const sockaddr *from, const unsigned char *data,
                       size_t len, std::string &reply, const SnmpDivert *divert) {
    // Without SNMPv3 users even a v3 message goes on to Decode and is judged by its status there.
    if (!access.v3Users.empty() && snmpcodec::PeekV3MsgId(data, len) >= 0)
        return HandleV3(store, access, data, len, reply, divert);
    snmpcodec::Message msg;
    snmpcodec::DecodeStatus status = snmpcodec::Decode(data, len, msg, snmpcodec::Foreign::Reject);
    SnmpCounters &counters = Counters();
    // Only these two outcomes end before the community is looked at. Other decoding errors wait
    // until after that check, so a malformed message with an unknown community counts as a bad
    // community, not as a parse error.
    if (status == snmpcodec::DecodeStatus::NotSnmp || status == snmpcodec::DecodeStatus::OtherVersion) {
        counters.count(status == snmpcodec::DecodeStatus::NotSnmp ? &SnmpCounters::asnParseErrs
                                                                  : &SnmpCounters::badVersions);
        return SnmpOutcome::Drop;
    }
    const std::string &comm = msg.community;
    // An unknown community and a known one from a source it is not allowed
    // from are one refusal.
    const CommunityRule *rule = FindCommunity(access.communities, comm, from);
    const Recording *rec = access.simulation ? access.simulation->forCommunity(comm, rule) : nullptr;
    if (!rule && !rec) {
        counters.count(&SnmpCounters::badCommunityNames);
        return SnmpOutcome::BadCommunity;
    }
    if (status != snmpcodec::DecodeStatus::Ok) {
        counters.count(&SnmpCounters::asnParseErrs);
        return SnmpOutcome::Drop;
    }
    // A Set with a community that may only read (RFC 3418 snmpInBadCommunityUses).
    if (rule && !rule->canWrite && msg.pdu.type == snmpcodec::kSet) counters.count(&SnmpCounters::badCommunityUses);
    const bool v1 = msg.version == snmpcodec::kVersion1;
    auto encode = [&](const snmpcodec::Pdu &pdu, std::vector<uint8_t> &wire, size_t *bad) {
        return snmpcodec::Encode(msg.version, comm, pdu, wire, bad);
    };
    // rule may be null here, when the community belongs to a recording alone; then no view
    // applies. Past this return rule is set, because having neither rule nor recording was refused
    // above.
    if (rec)
        return ServeRecording(*rec, rule ? rule->read.get() : nullptr, v1, access.maxRepetitions, msg.pdu, encode,
                              access.maxMessageSize, reply)
                   ? SnmpOutcome::Reply
                   : SnmpOutcome::Drop;
    Rights rights{rule->canWrite, rule->read.get(), rule->write.get()};
    if (divert) {
        SnmpRequest taken{std::move(msg.pdu), v1, rights, access.maxRepetitions, access.maxMessageSize, {}};
        // Version and community are copied because comm refers into msg, which is gone by the time
        // a taken request is answered.
        taken.encode = [version = msg.version, comm](const snmpcodec::Pdu &pdu, std::vector<uint8_t> &wire) {
            return snmpcodec::Encode(version, comm, pdu, wire);
        };
        if ((*divert)(taken)) return SnmpOutcome::Taken;
        // Only the PDU was moved away, so it alone has to come back before Dispatch.
        msg.pdu = std::move(taken.pdu);
    }
    return Dispatch(store, v1, rights, access.maxRepetitions, msg.pdu, encode, access.maxMessageSize, reply);
}

// Starts again from the datagram, so decoding and the write check are repeated and nothing needs
// to be kept from the first pass. The PDU type is not looked at: the caller must pass only
// datagrams that held a Set.
SnmpOutcome RefuseSnmpSet(const SnmpAccess &access, const sockaddr *from, const unsigned char *data, size_t len,
                          std::string &reply) {
    if (!access.v3Users.empty() && snmpcodec::PeekV3MsgId(data, len) >= 0) {
        snmpcodec::UsmRequest req;
        SnmpOutcome outcome = SnmpOutcome::Drop;
        // Whatever ReadV3 would have sent, such as a report, is dropped here; this function
        // answers with the failed Set or not at all.
        if (!ReadV3(access, data, len, req, reply, outcome)) return SnmpOutcome::Drop;
        if (!access.v3Users.at(req.user).write) return SnmpOutcome::Drop;
        snmpcodec::Pdu resp;
        resp.type = snmpcodec::kResponse;
        resp.requestId = req.pdu.requestId;
        resp.vbs = std::move(req.pdu.vbs);
        resp.errorStatus = CommitFailed;
        // Index 0 when there are no bindings, as 1 would point at nothing.
        resp.errorIndex = resp.vbs.empty() ? 0 : 1;
        std::vector<uint8_t> wire;
        if (!snmpcodec::UsmAgent::Answer(req, resp, wire)) return SnmpOutcome::Drop;
        reply.assign(wire.begin(), wire.end());
        return SnmpOutcome::Reply;
    }
    snmpcodec::Message msg;
    if (snmpcodec::Decode(data, len, msg, snmpcodec::Foreign::Reject) != snmpcodec::DecodeStatus::Ok)
        return SnmpOutcome::Drop;
    const CommunityRule *rule = FindCommunity(access.communities, msg.community, from);
    if (!rule || !rule->canWrite) return SnmpOutcome::Drop;
    snmpcodec::Pdu resp;
    resp.type = snmpcodec::kResponse;
    resp.requestId = msg.pdu.requestId;
    resp.vbs = std::move(msg.pdu.vbs);
    // Every assignment was undone: commitFailed, which SNMPv1 knows only as
    // genErr; the first binding stands for all of them.
    resp.errorStatus = int(msg.version == snmpcodec::kVersion1 ? GenErr : CommitFailed);
    resp.errorIndex = resp.vbs.empty() ? 0 : 1;
    std::vector<uint8_t> wire;
    if (!snmpcodec::Encode(msg.version, msg.community, resp, wire)) return SnmpOutcome::Drop;
    reply.assign(wire.begin(), wire.end());
    return SnmpOutcome::Reply;
}

} // namespace cva
