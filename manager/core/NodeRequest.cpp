/*
 * Converts and checks values for single-name SNMP requests, sends those requests and turns their
 * answers into result lines. A Set starts with ParseTypedValue, which makes a smiVALUE from text
 * by the node's syntax, named numbers and ranges; EditableValueText goes the other way for a
 * current value. NodeRequests sends over its one FTarget: Target has to succeed before Send can
 * give a non-zero identifier, and Take later hands over the answer with the identifier to compare.
 * JudgeReply needs only the received answer, not the session.
 */
#include "NodeRequest.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "NodeFacts.h"

namespace mcore {

namespace {

// The position in the table is the error status, so the order matters: entry 4 is readOnly. A word
// inserted in the middle would shift all those behind it.
constexpr const char *kErrorWords[] = {
    "noError",
    "tooBig",
    "noSuchName",
    "badValue",
    "readOnly",
    "genErr",
    "noAccess",
    "wrongType",
    "wrongLength",
    "wrongEncoding",
    "wrongValue",
    "noCreation",
    "inconsistentValue",
    "resourceUnavailable",
    "commitFailed",
    "undoFailed",
    "authorizationError",
    "notWritable",
    "inconsistentName",
};

// A whole decimal number, optionally signed; nothing else around it.
bool ReadNumber(const std::string &text, int64_t &out) {
    // The longest signed 64-bit value, -9223372036854775808, has exactly 20 characters.
    if (text.empty() || text.size() > 20) return false;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
    // strtoll does not reset errno on success, so an ERANGE left by an earlier call would make a
    // good number fail.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') return false;
    out = v;
    return true;
}

bool InRanges(const NodeFacts &f, int64_t v) {
    // No ranges means no restriction; otherwise one matching range is enough, both bounds
    // included.
    if (f.ranges.empty()) return true;
    for (const NodeFacts::Range &r : f.ranges)
        if (v >= r.low && v <= r.high) return true;
    return false;
}

std::string RangesText(const NodeFacts &f) {
    std::string r;
    for (size_t i = 0; i < f.ranges.size(); ++i) {
        if (i) r += " | ";
        r += std::to_string(f.ranges[i].low);
        // A range of one value is written once: 1..1 and 5..10 give "1 | 5..10".
        if (f.ranges[i].high != f.ranges[i].low) r += ".." + std::to_string(f.ranges[i].high);
    }
    return r;
}

} // namespace

std::string ErrorStatusText(int32_t status) {
    if (status >= 0 && status < int32_t(std::size(kErrorWords))) return kErrorWords[status];
    return std::to_string(status);
}

Step JudgeReply(const Answer &answer, int32_t errorIndex) {
    Step step;
    auto line = [&step](std::string text) { step.Actions.push_back({StepAction::Line, 0, 0, std::move(text)}); };
    // A failed request gets one line and no binding actions. The time-out is tested first; after
    // that an empty UsmFailureText means the error is not an SNMPv3 one.
    if (answer.Error != 0) {
        if (answer.Error == SNMPAPI_TL_TIMEOUT)
            line("TIMEOUT");
        else if (std::string usm = UsmFailureText(answer.Error); !usm.empty())
            line(answer.ErrorText.empty() ? usm : usm + ": " + answer.ErrorText);
        else
            line("SNMP request failed: error " + std::to_string(answer.Error));
        return step;
    }
    // Each action holds only the index of its binding, so the step has to be carried out while the
    // same answer is at hand.
    for (uint32_t i = 0; i < answer.Bindings.size(); ++i) step.Actions.push_back({StepAction::Binding, 0, i, {}});
    if (answer.ErrorStatus != SNMP_ERROR_NOERROR) {
        std::string text =
            "SNMP error: " + ErrorStatusText(answer.ErrorStatus) + " (" + std::to_string(answer.ErrorStatus) + ")";
        if (errorIndex > 0) text += " at binding " + std::to_string(errorIndex);
        line(std::move(text));
    }
    return step;
}

bool EditableValueText(const smiVALUE &value, const NodeFacts &facts, std::string &text) {
    text.clear();
    switch (value.syntax) {
    case SNMP_SYNTAX_INT:
        text = std::to_string(value.value.sNumber);
        for (const NodeFacts::NamedNumber &n : facts.namedNumbers)
            if (n.value == value.value.sNumber) text = n.name + "(" + text + ")";
        return true;
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_UINT32: text = std::to_string(value.value.uNumber); return true;
    // Only bytes 0x20 to 0x7E count as text, so a single tab or line break makes the value not
    // editable. A null pointer or a length of 0 gives an empty text and true.
    case SNMP_SYNTAX_OCTETS: {
        const smiOCTETS &o = value.value.string;
        for (smiUINT32 i = 0; i < (o.ptr ? o.len : 0); ++i)
            if (o.ptr[i] < 0x20 || o.ptr[i] > 0x7E) return false;
        if (o.ptr) text.assign(reinterpret_cast<const char *>(o.ptr), o.len);
        return true;
    }
    case SNMP_SYNTAX_IPADDR: {
        const smiOCTETS &o = value.value.string;
        if (!o.ptr || o.len != 4) return false;
        for (int i = 0; i < 4; ++i) text += (i ? "." : "") + std::to_string(o.ptr[i]);
        return true;
    }
    case SNMP_SYNTAX_OID: {
        const smiOID &o = value.value.oid;
        for (smiUINT32 i = 0; i < (o.ptr ? o.len : 0); ++i) text += (i ? "." : "") + std::to_string(o.ptr[i]);
        return true;
    }
    default: return false;
    }
}

bool ParseTypedValue(uint32_t syntax, const std::string &text, const NodeFacts &f, TypedValue &out,
                     std::string &error) {
    // Value may point into Bytes or Ids, so all three are reset together and no pointer from an
    // earlier call stays behind. The syntax is set even when the text is then refused, so the
    // caller has to go by the return value.
    out.Bytes.clear();
    out.Ids.clear();
    out.Value = {};
    out.Value.syntax = syntax;
    switch (syntax) {
    case SNMP_SYNTAX_INT: {
        int64_t v = 0;
        bool named = false;
        // A named number as the Set dialog lists it, "up(1)", is that number.
        std::string name = text;
        int64_t listed = 0;
        // For "up(1)" `open` is 2, the "1" between the brackets goes to `listed` and `name`
        // becomes "up". In other cases `name` stays the whole text.
        if (const size_t open = text.find('(');
            open != std::string::npos && open > 0 && text.size() > open + 2 && text.back() == ')' &&
            ReadNumber(text.substr(open + 1, text.size() - open - 2), listed))
            name = text.substr(0, open);
        // A bare name is enough, but the bracketed form needs its number to agree too: with up as
        // 1, "up(2)" matches nothing here and then fails as a number.
        for (const NodeFacts::NamedNumber &n : f.namedNumbers)
            if (n.name == name && (name == text || n.value == listed)) {
                v = n.value;
                named = true;
            }
        if (!named && !ReadNumber(text, v)) {
            error = "'" + text + "' is not an integer";
            return false;
        }
        // ReadNumber works in 64 bits, so 2147483648 is still seen as too large here, before the
        // cast below narrows it.
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
            error = "'" + text + "' is outside -2147483648..2147483647";
            return false;
        }
        // A node with named numbers takes just those: with up(1) and down(2), a typed 3 is
        // refused.
        if (!f.namedNumbers.empty() && !named) {
            bool known = false;
            for (const NodeFacts::NamedNumber &n : f.namedNumbers) known = known || n.value == v;
            if (!known) {
                error = std::to_string(v) + " is none of the named numbers";
                return false;
            }
        }
        if (!InRanges(f, v)) {
            error = std::to_string(v) + " is outside " + RangesText(f);
            return false;
        }
        out.Value.value.sNumber = static_cast<smiINT32>(v);
        return true;
    }
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_UINT32: {
        int64_t v = 0;
        // Reading into a signed 64-bit number lets -1 and 4294967296 be told apart from valid
        // values before the cast to 32 bits.
        if (!ReadNumber(text, v) || v < 0 || v > 0xFFFFFFFFll) {
            error = "'" + text + "' is not a number in 0..4294967295";
            return false;
        }
        if (!InRanges(f, v)) {
            error = std::to_string(v) + " is outside " + RangesText(f);
            return false;
        }
        out.Value.value.uNumber = static_cast<smiUINT32>(v);
        return true;
    }
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_OPAQUE: {
        if (!InRanges(f, int64_t(text.size()))) {
            error = "a length of " + std::to_string(text.size()) + " is outside the sizes " + RangesText(f);
            return false;
        }
        out.Bytes.assign(text.begin(), text.end());
        // The pointer leads into out.Bytes, so `out` has to outlive the use of its value, and the
        // bytes must not be changed meanwhile.
        out.Value.value.string.len = smiUINT32(out.Bytes.size());
        out.Value.value.string.ptr = out.Bytes.empty() ? nullptr : out.Bytes.data();
        return true;
    }
    case SNMP_SYNTAX_IPADDR: {
        size_t i = 0;
        for (int part = 0; part < 4; ++part) {
            size_t start = i;
            int v = 0;
            // At most three digits are read, so v stays below 1000. In "1234.1.1.1" the fourth
            // digit stands where the dot is expected, and the address is refused.
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 3)
                v = v * 10 + (text[i++] - '0');
            const bool last = part == 3;
            if (i == start || v > 255 || (last ? i != text.size() : (i >= text.size() || text[i] != '.'))) {
                error = "'" + text + "' is not an IPv4 address (a.b.c.d)";
                out.Bytes.clear();
                return false;
            }
            if (!last) ++i;
            out.Bytes.push_back(smiBYTE(v));
        }
        out.Value.value.string.len = 4;
        out.Value.value.string.ptr = out.Bytes.data();
        return true;
    }
    case SNMP_SYNTAX_OID: {
        std::vector<uint32_t> ids;
        size_t i = text.size() > 0 && text[0] == '.' ? 1 : 0;
        bool ok = i < text.size();
        while (ok && i < text.size()) {
            uint64_t v = 0;
            const size_t start = i;
            // The loop stops once v passes 32 bits, which keeps the 64-bit v from overflowing on a
            // long row of digits.
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v <= 0xFFFFFFFFull)
                v = v * 10 + uint64_t(text[i++] - '0');
            // A part needs a digit and a dot needs something behind it, so "1..3" and "1.3." are
            // both refused.
            ok = i > start && v <= 0xFFFFFFFFull && (i == text.size() || (text[i] == '.' && i + 1 < text.size()));
            if (i < text.size()) ++i;
            ids.push_back(uint32_t(v));
        }
        if (!ok || ids.size() < 2 || ids.size() > MAXOBJIDSIZE) {
            error = "'" + text + "' is not a dotted object identifier";
            return false;
        }
        out.Ids.assign(ids.begin(), ids.end());
        out.Value.value.oid.len = smiUINT32(out.Ids.size());
        out.Value.value.oid.ptr = out.Ids.data();
        return true;
    }
    default: error = "values of this syntax cannot be set here"; return false;
    }
}

bool NodeRequests::Target(const KxSnmpSink *sink, smiUINT32 message, const std::string &agent,
                          const std::string &community, const ProtocolSettings &protocol, int32_t retransmits,
                          int32_t timeout, std::string &error) {
    return FTarget.Target(sink, message, agent, community, protocol, retransmits, timeout, error);
}

int32_t NodeRequests::Send(smiINT pduType, const smiOID &name, const smiVALUE *value) {
    // The list is made on the target's session, so readiness is tested first. If the list cannot
    // be made it is 0, which FTarget.Send answers with 0; otherwise it belongs to this method and
    // is freed whether or not the request left.
    if (!FTarget.Ready()) return 0;
    const HSNMP_VBL vbl = SnmpCreateVbl(FTarget.Session(), &name, value);
    const int32_t id = FTarget.Send(pduType, vbl);
    if (vbl) SnmpFreeVbl(vbl);
    return id;
}

void NodeRequests::Take(uint32_t wParam, uint32_t lParam, ReceivedAnswer &in, int32_t &requestId, int32_t &errorIndex) {
    in.Receive(FTarget.Session(), wParam, lParam);
    requestId = in.RequestId;
    errorIndex = in.ErrorIndex;
}

void NodeRequests::Close() { FTarget.Close(); }

} // namespace mcore
