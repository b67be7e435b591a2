/*
 * Turns SNMP variable bindings into text records of the form name|tag|value, one per line, and
 * saves them to a file. Add converts each value through SnmprecValue at once and keeps only the
 * text, so Text and Write need nothing from the caller's buffers later.
 */
#include "Snmprec.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mcore {

namespace {

std::string Hex(const smiOCTETS &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.len * 2);
    for (smiUINT32 i = 0; i < s.len; ++i) {
        out += digits[s.ptr[i] >> 4];
        out += digits[s.ptr[i] & 15];
    }
    return out;
}

// Text that reads back as the same bytes: printable ASCII only (a line
// break would end the record).
bool Printable(const smiOCTETS &s) {
    // An empty string passes, so it is written as "4|" with nothing after the bar.
    for (smiUINT32 i = 0; i < s.len; ++i)
        if (s.ptr[i] < 0x20 || s.ptr[i] > 0x7e) return false;
    return true;
}

std::string Dotted(const smiUINT32 *arcs, smiUINT32 n) {
    std::string s;
    for (smiUINT32 i = 0; i < n; ++i) s += (i ? "." : "") + std::to_string(arcs[i]);
    return s;
}

} // namespace

std::string SnmprecValue(const smiVALUE &v) {
    const auto &s = v.value.string;
    switch (v.syntax) {
    case SNMP_SYNTAX_INT: return "2|" + std::to_string(v.value.sNumber);
    case SNMP_SYNTAX_OCTETS: return Printable(s) ? "4|" + std::string(reinterpret_cast<char *>(s.ptr), s.len) : "4x|" + Hex(s);
    // BITS and NSAP addresses travel as octet strings in the format.
    case SNMP_SYNTAX_BITS:
    case SNMP_SYNTAX_NSAPADDR: return "4x|" + Hex(s);
    case SNMP_SYNTAX_NULL: return "5|";
    case SNMP_SYNTAX_OID: return "6|" + Dotted(v.value.oid.ptr, v.value.oid.len);
    case SNMP_SYNTAX_IPADDR:
        // The four bytes are widened to arcs for Dotted; the temporary vector lives until the
        // return expression is complete.
        if (s.len == 4) return "64|" + Dotted(std::vector<smiUINT32>(s.ptr, s.ptr + 4).data(), 4);
        return "64x|" + Hex(s);
    case SNMP_SYNTAX_CNTR32: return "65|" + std::to_string(v.value.uNumber);
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_UINT32: return "66|" + std::to_string(v.value.uNumber);
    case SNMP_SYNTAX_TIMETICKS: return "67|" + std::to_string(v.value.uNumber);
    case SNMP_SYNTAX_OPAQUE: return "68x|" + Hex(s);
    case SNMP_SYNTAX_CNTR64:
        // The high half is widened before the shift, as shifting 32 bits by 32 is undefined;
        // hipart 1 and lopart 5 give 4294967301.
        return "70|" + std::to_string(uint64_t(v.value.hNumber.hipart) << 32 | v.value.hNumber.lopart);
    default: return "";
    }
}

// An empty text from SnmprecValue marks a syntax without a record form, and such bindings are
// dropped. A name added twice keeps its latest value.
void SnmprecRecording::Add(const smiOID &name, const smiVALUE &value) {
    std::string line = SnmprecValue(value);
    if (line.empty() || name.len == 0) return;
    FLines[std::vector<uint32_t>(name.ptr, name.ptr + name.len)] = std::move(line);
}

std::string SnmprecRecording::Text() const {
    std::string out;
    for (const auto &[oid, line] : FLines) out += Dotted(oid.data(), smiUINT32(oid.size())) + "|" + line + "\n";
    return out;
}

bool SnmprecRecording::Write(const std::string &path, std::string &error) const {
    const std::string tmp = path + ".part";
    FILE *f = std::fopen(tmp.c_str(), "w");
    const std::string text = Text();
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands before ok so that the file is closed even after a short write; it also reports
    // errors from flushing buffered data.
    ok = f && std::fclose(f) == 0 && ok;
    // The rename replaces the target in one step, so a failed write leaves an earlier recording
    // untouched.
    if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
    error = "cannot write " + path + ": " + std::strerror(errno);
    if (f) unlink(tmp.c_str());
    return false;
}

} // namespace mcore
