/*
 * Renders an SNMP variable binding as text in one of two spellings, chosen by Variant. Names go
 * through the MIB node library and values through a switch on their syntax; the helpers append to
 * the caller's string, so a whole line grows in one buffer. The window functions write name,
 * marker, label and value in a fixed order, while PrintVarBindText picks the parts by option bits
 * and uses the utility spelling. No state is kept between calls, but names depend on the MIB
 * modules loaded at the time.
 */
#include "VarBindText.h"

#include <charconv>
#include <cstdio>

#include "nodelib.h"

namespace varbind {
namespace {

// The two programs render the same values with small differences in
// spelling; everything else is shared.
enum class Variant { Window, Utility };

// Room granted to the MIB library for one node name.
constexpr smiUINT32 kNameCapacity = 500;

// Tab to carriage return, and space to tilde. Bytes from 0x80 up do not count, so an octet string
// with accented letters is shown in hexadecimal.
bool IsDisplayable(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x20 && c <= 0x7E); }

// The bytes 0A FF become "0A.FF (hex)" for the window and "0a.ff (hex)" for the utility. With n =
// 0 the pointer is not read and just " (hex)" is added.
void AppendHexBytes(std::string &out, const smiBYTE *p, size_t n, Variant v) {
    const char *digits = v == Variant::Window ? "0123456789ABCDEF" : "0123456789abcdef";
    out.reserve(out.size() + n * 3 + 6);
    for (size_t i = 0; i < n; ++i) {
        if (i) out += '.';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0x0F];
    }
    out += " (hex)";
}

// Chooses between plain text and hexadecimal for the whole string: one byte that cannot be
// displayed turns all of it into hexadecimal. A null pointer counts as zero length, whatever len
// says.
void AppendOctets(std::string &out, const smiOCTETS &s, Variant v) {
    const size_t n = s.ptr ? s.len : 0;
    if (n == 0) {
        out += v == Variant::Window ? " (zero-length)" : "(zero-length)";
        return;
    }
    bool text = true;
    // A NUL is accepted just as the last byte, since some agents send a terminator: "ab\0" is
    // shown as ab, but "a\0b" as 61.00.62.
    for (size_t i = 0; i < n && text; ++i) text = IsDisplayable(s.ptr[i]) || (s.ptr[i] == 0 && i + 1 == n);
    if (!text) {
        AppendHexBytes(out, s.ptr, n, v);
        return;
    }
    // Leaves the closing NUL out of the text. A string that is a single NUL therefore adds
    // nothing.
    size_t end = 0;
    while (end < n && s.ptr[end] != 0) ++end;
    out.append(reinterpret_cast<const char *>(s.ptr), end);
}

// Ticks are hundredths of a second: 8640000 make a day, 360000 an hour, 6000 a minute. 8646161
// gives "1 days 00h:01m:01s.61th" in the window; the utility writes "1 day" there.
void AppendTimeTicks(std::string &out, smiUINT32 t, Variant v) {
    const unsigned days = t / 8640000u;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u %s %02uh:%02um:%02us.%02uth", days,
                  (v == Variant::Utility && days == 1) ? "day" : "days", (t / 360000u) % 24u, (t / 6000u) % 60u,
                  (t / 100u) % 60u, t % 100u);
    out += buf;
}

// Must list the same syntaxes as the switches in Label and AppendValue. PrintVarBindText relies on
// it to refuse a value that AppendValue would silently leave out.
bool IsKnownSyntax(smiUINT32 syntax) {
    switch (syntax) {
    case SNMP_SYNTAX_INT:
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_NULL:
    case SNMP_SYNTAX_OID:
    case SNMP_SYNTAX_IPADDR:
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_NSAPADDR:
    case SNMP_SYNTAX_CNTR64:
    case SNMP_SYNTAX_NOSUCHOBJECT:
    case SNMP_SYNTAX_NOSUCHINSTANCE:
    case SNMP_SYNTAX_ENDOFMIBVIEW: return true;
    default: return false;
    }
}

// An unknown syntax gets an empty label. The window line then still has its marker and the space
// after the label, with nothing behind them.
const char *Label(smiUINT32 syntax, Variant v) {
    switch (syntax) {
    case SNMP_SYNTAX_INT: return v == Variant::Window ? "(int, int32)" : "(int,int32)";
    case SNMP_SYNTAX_OCTETS: return "(octets)";
    case SNMP_SYNTAX_NULL: return "(null)";
    case SNMP_SYNTAX_OID: return "(oid)";
    case SNMP_SYNTAX_IPADDR: return "(ipaddr)";
    case SNMP_SYNTAX_CNTR32: return "(cntr32)";
    case SNMP_SYNTAX_GAUGE32: return v == Variant::Window ? "(uint32)" : "(gauge32)";
    case SNMP_SYNTAX_TIMETICKS: return "(timeticks)";
    case SNMP_SYNTAX_OPAQUE: return "(opaque)";
    case SNMP_SYNTAX_NSAPADDR: return "(nsapaddr)";
    case SNMP_SYNTAX_CNTR64: return "(cntr64)";
    case SNMP_SYNTAX_NOSUCHOBJECT: return "(nosuchobject)";
    case SNMP_SYNTAX_NOSUCHINSTANCE: return "(nosuchinstance)";
    case SNMP_SYNTAX_ENDOFMIBVIEW: return "(endofmibview)";
    default: return "";
    }
}

// Appends the value without its label. The syntax selects which member of the value union is read,
// so each case must stay with its own member.
void AppendValue(std::string &out, const smiVALUE &value, Variant v) {
    char buf[64];
    switch (value.syntax) {
    case SNMP_SYNTAX_INT: out += std::to_string(value.value.sNumber); break;
    case SNMP_SYNTAX_OCTETS: AppendOctets(out, value.value.string, v); break;
    case SNMP_SYNTAX_NULL: out += "NULL"; break;
    case SNMP_SYNTAX_OID: {
        const smiOID &o = value.value.oid;
        // The OID 0.0 is marked as null, and its usual rendering still follows the mark.
        if (o.ptr && o.len == 2 && o.ptr[0] == 0 && o.ptr[1] == 0) out += "(null-oid) ";
        out += MibRendering(o);
        break;
    }
    case SNMP_SYNTAX_IPADDR: {
        const smiOCTETS &s = value.value.string;
        // Writes as many decimal parts as there are octets, so a value that is not four bytes long
        // is shown as it came; a null pointer adds nothing.
        const size_t n = s.ptr ? s.len : 0;
        for (size_t i = 0; i < n; ++i) {
            if (i) out += '.';
            out += std::to_string(s.ptr[i]);
        }
        break;
    }
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32: out += std::to_string(value.value.uNumber); break;
    case SNMP_SYNTAX_TIMETICKS: AppendTimeTicks(out, value.value.uNumber, v); break;
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_NSAPADDR: {
        const smiOCTETS &s = value.value.string;
        AppendHexBytes(out, s.ptr, s.ptr ? s.len : 0, v);
        break;
    }
    case SNMP_SYNTAX_CNTR64:
        // The window shows the counter as the number it is, as every SNMP
        // tool does; the utility keeps its two hexadecimal halves.
        if (v == Variant::Window)
            out += std::to_string((uint64_t(value.value.hNumber.hipart) << 32) | value.value.hNumber.lopart);
        else {
            // The halves are not padded: high 1 and low 10 give "1.a (hex)", where the window
            // shows 4294967306. The dot is needed to tell where the low half begins.
            std::snprintf(buf, sizeof buf, "%x.%x (hex)", value.value.hNumber.hipart, value.value.hNumber.lopart);
            out += buf;
        }
        break;
    case SNMP_SYNTAX_NOSUCHOBJECT: out += "NOSUCHOBJECT"; break;
    case SNMP_SYNTAX_NOSUCHINSTANCE: out += "NOSUCHINSTANCE"; break;
    case SNMP_SYNTAX_ENDOFMIBVIEW: out += "ENDOFMIBVIEW"; break;
    default: break;
    }
}

std::string Dotted(const smiOID &oid) {
    std::string s;
    if (!oid.ptr) return s;
    for (smiUINT32 i = 0; i < oid.len; ++i) {
        if (i) s += '.';
        s += std::to_string(oid.ptr[i]);
    }
    return s;
}

} // namespace

namespace {
// Appends what MibRendering gives, without a string of its own: a walk
// writes a line for every binding.
void AppendMibRendering(std::string &out, const smiOID &oid) {
    if (!oid.ptr || oid.len == 0) return;
    // Set to the number of leading sub-identifiers the node's name stands for; the loop below
    // writes those from there on. At 0 the whole OID comes out as numbers.
    smiUINT32 matched = 0;
    if (TMX_NODE node = TmxMapOidToDeepestNode(&oid, &matched)) {
        char name[kNameCapacity + 1];
        // Makes the buffer an empty string first, so that appending it is defined even if the
        // library writes no name.
        name[0] = 0;
        smiUINT32 capacity = kNameCapacity;
        TmxGetNodeString(node, TMX_KIND_NAME, &capacity, name);
        out += name;
    }
    char arcs[12 * 16];
    size_t used = 0;
    for (smiUINT32 i = matched; i < oid.len; ++i) {
        // One sub-identifier takes at most 11 characters, a dot and the ten digits of 4294967295.
        // Flushing when fewer than 12 remain means to_chars below does not run out of room,
        // however long the OID is.
        if (used > sizeof arcs - 12) {
            out.append(arcs, used);
            used = 0;
        }
        // The dot is left out just before the very first sub-identifier of the OID. After a name i
        // is above 0, which gives "sysUpTime" its ".0".
        if (i) arcs[used++] = '.';
        used = size_t(std::to_chars(arcs + used, arcs + sizeof arcs, oid.ptr[i]).ptr - arcs);
    }
    out.append(arcs, used);
}
} // namespace

std::string MibRendering(const smiOID &oid) {
    std::string out;
    AppendMibRendering(out, oid);
    return out;
}

void AppendVarBindLine(std::string &line, const smiOID &name, const smiVALUE &value) {
    AppendMibRendering(line, name);
    line += " **** ";
    line += Label(value.syntax, Variant::Window);
    line += ' ';
    AppendValue(line, value, Variant::Window);
}

std::string FormatVarBindLine(const smiOID &name, const smiVALUE &value) {
    std::string line;
    AppendVarBindLine(line, name, value);
    return line;
}

// Shares AppendValue with the result line, so the two texts agree. An empty octet string starts
// with a space of its own here.
std::string WindowValueText(const smiVALUE &value) {
    std::string text;
    AppendValue(text, value, Variant::Window);
    return text;
}

// The old content of out is dropped in every case, also when false is returned. The parts come in
// a fixed order, whatever the order of the option bits.
bool PrintVarBindText(const smiOID &oid, const smiVALUE &value, uint32_t options, std::string &out) {
    out.clear();
    // An unknown syntax has no value text; the utility then writes nothing
    // at all rather than half a line.
    if ((options & ShowValue) && !IsKnownSyntax(value.syntax)) return false;
    if (options & ShowDottedOid) out += Dotted(oid);
    if (options & ShowMibName) AppendMibRendering(out, oid);
    if (options & ShowMarker) out += " **** ";
    // The label brings its trailing space even when no value is asked for.
    if (options & ShowLabel) {
        out += Label(value.syntax, Variant::Utility);
        out += ' ';
    }
    if (options & ShowValue) AppendValue(out, value, Variant::Utility);
    return !out.empty();
}

void PrintVarBind(const smiOID &oid, const smiVALUE &value, uint32_t options) {
    std::string text;
    if (PrintVarBindText(oid, value, options, text)) {
        // Written by length and not as a format string, so percent signs in names or values come
        // out unchanged.
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

} // namespace varbind
