/*
 * Turns the text of a recorded device into a sorted list of objects and answers SNMP requests from
 * that list. LoadRecording reads the whole file and hands it to ParseRecording, which takes it
 * line by line through ParseOid and ParseValue and stops at the first bad line. ServeRecording
 * then works on the finished Recording without changing it: Get goes through Lookup, GetNext and
 * GetBulk through NextServed. These find names by binary search, so they depend on the strict
 * order that ParseRecording enforces. The recording must have been parsed successfully before it
 * is served, because the load time that moves sysUpTime is set last.
 */
#include "recording.h"

#include "wire.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

namespace cva {

namespace {

using snmpcodec::VarBind;

// SNMP error-status codes. Version 1 defines only 0 to 5, which is why a refused Set is answered
// with NoSuchName there and with NotWritable otherwise.
enum Err : int { NoError = 0, TooBig = 1, NoSuchName = 2, GenErr = 5, NotWritable = 17 };

// Includes the instance arc 0, so it equals the complete name of a recorded object and not just
// its type.
const Oid kSysUpTime0 = {1, 3, 6, 1, 2, 1, 1, 3, 0};

// Milliseconds on the monotonic clock, so setting the system time does not make a served sysUpTime
// jump. The value has meaning only as a difference from another NowMs.
uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Dotted decimal (a leading dot allowed) that BER can carry: at least two
// arcs, the first 0 to 2, the second below 40 under 0 and 1.
bool ParseOid(std::string_view s, Oid &out) {
    // Emptied first because the arcs are appended. After a refusal it holds the arcs read so far,
    // so it is usable only when the result is true.
    out.clear();
    if (!s.empty() && s[0] == '.') s.remove_prefix(1);
    if (s.empty()) return false;
    const char *p = s.data(), *end = s.data() + s.size();
    while (p < end) {
        uint32_t arc = 0;
        auto r = std::from_chars(p, end, arc);
        // from_chars reports an arc above 4294967295 as out of range and takes no sign or space,
        // so "1.-3" and "1. 3" fail here. "1..3" fails too, because the second dot is not a digit.
        if (r.ec != std::errc() || r.ptr == p || out.size() >= kMaxOidLen) return false;
        out.push_back(arc);
        p = r.ptr;
        if (p < end) {
            // A dot must be followed by something: "1.3." is refused here, where the loop would
            // otherwise end with a good-looking 1.3.
            if (*p != '.' || p + 1 == end) return false;
            ++p;
        }
    }
    // Arcs one and two share one number in BER, 40 * first + second. 1.39 gives 79 and 2.0 gives
    // 80, so a second arc of 40 under 1 would read back as 2.0.
    return out.size() >= 2 && out[0] <= 2 && (out[0] == 2 || out[1] < 40);
}

// Value of one hex digit in either case, or -1, which callers test before shifting.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits per byte with no separators, so "0aFF" gives the bytes 10 and 255. Empty text is
// valid and gives no bytes; an odd number of digits is refused.
bool ParseHex(std::string_view s, std::vector<uint8_t> &out) {
    if (s.size() % 2) return false;
    out.resize(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

// The escapes of a quoted-text value: \\ \' \" \n \r \t \xNN.
bool ParseEscaped(std::string_view s, std::vector<uint8_t> &out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out.push_back(uint8_t(s[i]));
            continue;
        }
        // A backslash as the last character has nothing to escape and is refused.
        if (++i == s.size()) return false;
        switch (s[i]) {
        case '\\':
        case '\'':
        case '"': out.push_back(uint8_t(s[i])); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'x': {
            // Both digits must be present: i stands on the x, so i + 2 has to be a valid position.
            if (i + 2 >= s.size()) return false;
            int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(uint8_t(hi << 4 | lo));
            // Stops on the second digit, since the loop's own ++i steps past it. In \x41b the next
            // character read is b.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Succeeds only when the entire text is one decimal number that fits T. "12a", "+5", " 5" and the
// empty string are refused, and the width of out decides the range: 4294967296 fails for uint32_t
// and passes for uint64_t.
template <class T>
bool ParseNumber(std::string_view s, T &out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

struct TagInfo {
    uint32_t tag;
    const char *name;
};
// The types a recording line may use. A tag absent from this table is refused as unknown, and a
// new entry also needs a case in ParseValue, or its value is taken as bytes.
constexpr TagInfo kTags[] = {
    {snmpcodec::kInteger, "Integer32"},       {snmpcodec::kOctets, "OCTET STRING"},
    {snmpcodec::kNull, "NULL"},               {snmpcodec::kObjectId, "OBJECT IDENTIFIER"},
    {snmpcodec::kIpAddress, "IpAddress"},     {snmpcodec::kCounter32, "Counter32"},
    {snmpcodec::kGauge32, "Gauge32"},         {snmpcodec::kTimeTicks, "TimeTicks"},
    {snmpcodec::kOpaque, "Opaque"},           {snmpcodec::kCounter64, "Counter64"},
    {snmpcodec::kNoSuchObject, "noSuchObject"}, {snmpcodec::kNoSuchInstance, "noSuchInstance"},
    {snmpcodec::kEndOfMibView, "endOfMibView"},
};

// The result points into the constant table, so it stays valid; null means the tag is not
// supported.
const TagInfo *FindTag(uint32_t tag) {
    for (const auto &t : kTags)
        if (t.tag == tag) return &t;
    return nullptr;
}

// The value of one line as vb's syntax and value; the reason when it is refused.
bool ParseValue(std::string_view tagText, std::string_view value, VarBind &vb, std::string &why) {
    if (tagText.find(':') != std::string_view::npos) {
        why = "variation modules are not supported (tag '" + std::string(tagText) + "')";
        return false;
    }
    // A trailing x (hex) or e (escapes) says how the value is written and is not part of the tag
    // number. It is cut off before the number is parsed and put back in the message for an unknown
    // tag.
    char modifier = 0;
    if (!tagText.empty() && (tagText.back() == 'x' || tagText.back() == 'e')) {
        modifier = tagText.back();
        tagText.remove_suffix(1);
    }
    uint32_t tag = 0;
    const TagInfo *info = ParseNumber(tagText, tag) ? FindTag(tag) : nullptr;
    if (!info) {
        why = "unknown tag '" + std::string(tagText) + (modifier ? std::string(1, modifier) : "") + "'";
        return false;
    }
    vb.syntax = tag;
    // Only these types hold raw bytes, so only they can be written as hex or with escapes.
    const bool bytes = tag == snmpcodec::kOctets || tag == snmpcodec::kIpAddress || tag == snmpcodec::kOpaque;
    if (modifier && !bytes) {
        why = std::string(info->name) + " takes a plain value, not '" + std::string(1, modifier) + "'";
        return false;
    }
    // Returns false so that a case can set the message and refuse in one statement. The value is
    // cut to 40 characters to keep the message short.
    auto range = [&](const char *limits) {
        why = "value '" + std::string(value.substr(0, 40)) + "' does not fit " + info->name + " (" + limits + ")";
        return false;
    };
    switch (tag) {
    case snmpcodec::kInteger: {
        int32_t n = 0;
        if (!ParseNumber(value, n)) return range("-2147483648 to 2147483647");
        // The number field is unsigned, so a negative value is kept as its two's complement: -1
        // becomes 4294967295.
        vb.number = uint32_t(n);
        return true;
    }
    case snmpcodec::kCounter32:
    case snmpcodec::kGauge32:
    case snmpcodec::kTimeTicks:
        if (!ParseNumber(value, vb.number)) return range("0 to 4294967295");
        return true;
    case snmpcodec::kCounter64:
        if (!ParseNumber(value, vb.counter64)) return range("0 to 18446744073709551615");
        return true;
    case snmpcodec::kObjectId:
        if (!ParseOid(value, vb.oid)) {
            why = "bad OBJECT IDENTIFIER value '" + std::string(value.substr(0, 40)) + "'";
            return false;
        }
        return true;
    // These carry no value, and whatever text follows the second bar is ignored.
    case snmpcodec::kNull:
    case snmpcodec::kNoSuchObject:
    case snmpcodec::kNoSuchInstance:
    case snmpcodec::kEndOfMibView: return true;
    default: break;
    }
    // OCTET STRING, IpAddress, Opaque.
    if (modifier == 'x') {
        if (!ParseHex(value, vb.octets)) {
            why = "bad hex value '" + std::string(value.substr(0, 40)) + "'";
            return false;
        }
    } else if (modifier == 'e') {
        if (!ParseEscaped(value, vb.octets)) {
            why = "bad escape in value '" + std::string(value.substr(0, 40)) + "'";
            return false;
        }
    } else if (tag == snmpcodec::kIpAddress) {
        vb.octets.clear();
        size_t start = 0;
        for (int i = 0; i < 4; ++i) {
            // The first three parts end at a dot and the fourth takes the rest. "10.0.0" fails
            // because a dot is missing, and "10.0.0.1.5" because its last part, "1.5", is not a
            // number.
            size_t dot = i < 3 ? value.find('.', start) : value.size();
            uint32_t part = 0;
            if (dot == std::string_view::npos || !ParseNumber(value.substr(start, dot - start), part) || part > 255) {
                why = "bad IpAddress value '" + std::string(value.substr(0, 40)) + "'";
                return false;
            }
            vb.octets.push_back(uint8_t(part));
            start = dot + 1;
        }
    } else {
        vb.octets.assign(value.begin(), value.end());
    }
    // The dotted form has produced exactly four bytes by now; this catches hex and escaped values
    // of another length.
    if (tag == snmpcodec::kIpAddress && vb.octets.size() != 4) {
        why = "an IpAddress has 4 bytes, not " + std::to_string(vb.octets.size());
        return false;
    }
    // Measured after decoding, so a hex value may have twice as many characters as the limit has
    // bytes.
    if (vb.octets.size() > kMaxBytes) {
        why = "value of " + std::to_string(vb.octets.size()) + " bytes is longer than " + std::to_string(kMaxBytes);
        return false;
    }
    return true;
}

// Relies on the three exception tags being consecutive, from noSuchObject to endOfMibView.
bool IsException(uint32_t syntax) { return syntax >= snmpcodec::kNoSuchObject && syntax <= snmpcodec::kEndOfMibView; }

} // namespace

// Starts from an empty out and appends as it goes, so after an error out holds the objects before
// the bad line, while path and loadedMs are not updated. Use out only when the result is true.
bool ParseRecording(std::string_view text, const std::string &name, Recording &out, std::string &error) {
    out.objects.clear();
    out.upTime = -1;
    std::vector<size_t> lineOf; // of each object, for the message about order
    size_t pos = 0, no = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        // The last line needs no newline. pos then ends one past the text, which stops the loop.
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // Counts blank lines and comments as well, so that messages give the line number an editor
        // shows.
        ++no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        auto where = [&] { return name + ":" + std::to_string(no) + ": "; };
        // Only the first two bars separate fields, so a value may itself contain '|'.
        size_t bar1 = line.find('|'), bar2 = bar1 == std::string_view::npos ? bar1 : line.find('|', bar1 + 1);
        if (bar2 == std::string_view::npos) {
            error = where() + "expected OID|TAG|VALUE";
            return false;
        }
        VarBind vb;
        if (!ParseOid(line.substr(0, bar1), vb.name)) {
            error = where() + "bad OID '" + std::string(line.substr(0, std::min<size_t>(bar1, 60))) + "'";
            return false;
        }
        std::string why;
        if (!ParseValue(line.substr(bar1 + 1, bar2 - bar1 - 1), line.substr(bar2 + 1), vb, why)) {
            error = where() + why;
            return false;
        }
        // Requires each name to be greater than the one before, which rules out disorder and
        // duplicates with a single comparison. Arcs compare as numbers: 1.3.6.1.2 comes before
        // 1.3.6.1.10, unlike in a plain text sort.
        if (!out.objects.empty() && !(out.objects.back().name < vb.name)) {
            const Oid &prev = out.objects.back().name;
            error = where() +
                    (prev == vb.name ? "OID " + OidText(vb.name) + " is given twice (line " +
                                           std::to_string(lineOf.back()) + " has it)"
                                     : "OID " + OidText(vb.name) + " is out of order: line " +
                                           std::to_string(lineOf.back()) + " has the later " + OidText(prev) +
                                           " (a recording is sorted by OID)");
            return false;
        }
        // The index is taken before the push, so it is the position the object is about to get. A
        // sysUpTime.0 recorded with another type stays a fixed value.
        if (vb.name == kSysUpTime0 && vb.syntax == snmpcodec::kTimeTicks) out.upTime = long(out.objects.size());
        out.objects.push_back(std::move(vb));
        lineOf.push_back(no);
    }
    out.path = name;
    // Taken after parsing, so sysUpTime starts from its recorded value when the recording is
    // ready.
    out.loadedMs = NowMs();
    return true;
}

bool LoadRecording(const std::string &path, Recording &out, std::string &error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Zeroed so that the mode can be tested below even when open failed and fstat did not run.
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // The message is built before close, which could overwrite errno.
        error = "cannot read recording " + path + ": " + (fd >= 0 && !S_ISREG(st.st_mode) ? "not a file" : strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    std::string text(size_t(st.st_size), '\0');
    size_t got = 0;
    // read may deliver less than asked for, so it is repeated until the size from fstat is
    // reached. An interrupted call is tried again; end of file or an error ends the loop and
    // leaves got short.
    while (got < text.size()) {
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got != text.size()) {
        error = "cannot read recording " + path + ": it changed while being read";
        return false;
    }
    return ParseRecording(text, path, out, error);
}

namespace {

// A recorded object as it is served now: sysUpTime has moved on.
VarBind Served(const Recording &rec, size_t i) {
    VarBind vb = rec.objects[i];
    // TimeTicks are hundredths of a second, hence the division by 10: recorded as 5000 and asked
    // 12 seconds after loading, it is served as 6200. The unsigned sum wraps at 2^32, as TimeTicks
    // do.
    if (long(i) == rec.upTime) vb.number += uint32_t((NowMs() - rec.loadedMs) / 10);
    return vb;
}

// The position of the first object after from that the requester may see
// and the version can carry (rec.objects.size(): none).
size_t NextServed(const Recording &rec, const View *view, bool v1, const Oid &from) {
    // Finds the first name strictly greater than from, which need not be recorded itself, so a
    // walk can start at any OID.
    auto it = std::upper_bound(rec.objects.begin(), rec.objects.end(), from,
                               [](const Oid &o, const VarBind &vb) { return o < vb.name; });
    for (; it != rec.objects.end(); ++it) {
        // Recorded exceptions are not objects to step onto, and SNMPv1 has no Counter64, so a walk
        // passes over both.
        if (IsException(it->syntax) || (v1 && it->syntax == snmpcodec::kCounter64)) continue;
        if (view && !view->contains(it->name)) continue;
        break;
    }
    return size_t(it - rec.objects.begin());
}

VarBind ExceptionFor(const Oid &name, uint32_t syntax) {
    VarBind vb;
    vb.name = name;
    vb.syntax = syntax;
    return vb;
}

// Get: the object, or the exception saying whether its object type was
// recorded at all (some instance under the name's parent).
VarBind Lookup(const Recording &rec, const View *view, const Oid &name, bool &found) {
    found = false;
    bool visible = !view || view->contains(name);
    // First object not before name. It is the wanted one only if the names are equal, which the
    // next test checks.
    auto it = std::lower_bound(rec.objects.begin(), rec.objects.end(), name,
                               [](const VarBind &vb, const Oid &o) { return vb.name < o; });
    if (visible && it != rec.objects.end() && it->name == name) {
        // A recorded exception is returned as it stands but counts as not found, so a v1 Get turns
        // it into an error.
        found = !IsException(it->syntax);
        return Served(rec, size_t(it - rec.objects.begin()));
    }
    // The name without its last arc. An empty name has nothing to drop and stays empty.
    Oid parent(name.begin(), name.end() - (name.empty() ? 0 : 1));
    auto p = std::lower_bound(rec.objects.begin(), rec.objects.end(), parent,
                              [](const VarBind &vb, const Oid &o) { return vb.name < o; });
    // Anything under parent sorts directly after it, so looking at one object is enough. With
    // 1.3.6.1.2.1.2.2.1.10.1 recorded, asking for 1.3.6.1.2.1.2.2.1.10.99 gives noSuchInstance. A
    // name outside the view gives noSuchObject, which does not reveal that something is recorded
    // there.
    bool typeKnown = visible && !parent.empty() && p != rec.objects.end() && p->name.size() > parent.size() &&
                     std::equal(parent.begin(), parent.end(), p->name.begin());
    return ExceptionFor(name, typeKnown ? snmpcodec::kNoSuchInstance : snmpcodec::kNoSuchObject);
}

} // namespace

bool ServeRecording(const Recording &rec, const View *view, bool v1, long maxRepetitions, const snmpcodec::Pdu &req,
                    const RecordingEncoder &encode, size_t maxReply, std::string &reply) {
    snmpcodec::Pdu resp;
    resp.type = snmpcodec::kResponse;
    resp.requestId = req.requestId;
    std::vector<uint8_t> wire;
    // Encodes resp as it stands and replaces reply only on success. It can be called repeatedly,
    // which the trimming of GetBulk depends on.
    auto send = [&](int status, int index) {
        resp.errorStatus = status;
        resp.errorIndex = index;
        if (!encode(resp, wire, nullptr)) return false;
        reply.assign(wire.begin(), wire.end());
        return true;
    };
    // An error answer carries the request's bindings back.
    auto fail = [&](int status, int index) {
        // Replaces the bindings collected so far, so that no partial results go out with an error.
        resp.vbs = req.vbs;
        return send(status, index);
    };
    auto &out = resp.vbs;
    const size_t end = rec.objects.size();
    // At the end the exception carries the name that was asked from, so asking again from the
    // returned name gives the same answer.
    auto next = [&](const Oid &from, bool v1) {
        size_t i = NextServed(rec, view, v1, from);
        return i < end ? Served(rec, i) : ExceptionFor(from, snmpcodec::kEndOfMibView);
    };
    switch (req.type) {
    case snmpcodec::kGet:
        for (size_t i = 0; i < req.vbs.size(); ++i) {
            bool found = false;
            VarBind vb = Lookup(rec, view, req.vbs[i].name, found);
            // SNMPv1 has no exceptions and no Counter64, so the first such binding fails the
            // entire request, with its 1-based position.
            if (v1 && (!found || vb.syntax == snmpcodec::kCounter64)) return fail(NoSuchName, int(i + 1));
            out.push_back(std::move(vb));
        }
        break;
    case snmpcodec::kGetNext:
        for (size_t i = 0; i < req.vbs.size(); ++i) {
            out.push_back(next(req.vbs[i].name, v1));
            if (v1 && out.back().syntax == snmpcodec::kEndOfMibView) return fail(NoSuchName, int(i + 1));
        }
        break;
    case snmpcodec::kGetBulk: {
        if (v1) return false;
        // In a GetBulk request these two fields hold non-repeaters and max-repetitions. Negative
        // values count as 0, and more non-repeaters than bindings means all of them.
        const size_t n = size_t(std::clamp(req.errorStatus, 0, int(req.vbs.size())));
        const size_t r = req.vbs.size() - n;
        long m = std::clamp(long(req.errorIndex), 0L, maxRepetitions);
        // Bounds the repeated bindings to about 2000: with 3 repeaters, at most 666 rounds. One
        // round stays possible however many repeaters there are, and r > 0 guards the division.
        if (r > 0) m = std::min(m, std::max(1L, 2000L / long(r)));
        for (size_t i = 0; i < n; ++i) out.push_back(next(req.vbs[i].name, false));
        std::vector<Oid> cursor;
        for (size_t i = n; i < req.vbs.size(); ++i) cursor.push_back(req.vbs[i].name);
        size_t bytes = 0;
        // bytes is a rough estimate of the encoded size. Collecting stops past twice maxReply,
        // since the surplus would be trimmed anyway.
        for (long rep = 0; rep < m && r > 0 && bytes <= 2 * maxReply; ++rep) {
            bool any = false;
            for (auto &c : cursor) {
                VarBind vb = next(c, false);
                any = any || vb.syntax != snmpcodec::kEndOfMibView;
                bytes += vb.name.size() * 2 + vb.octets.size() + vb.oid.size() * 2 + 16;
                // Each repeater continues from the name it just returned. One that has reached the
                // end keeps its name and repeats endOfMibView while the others go on.
                c = vb.name;
                out.push_back(std::move(vb));
            }
            // A round in which every repeater is at the end stays in the answer, and no further
            // round follows.
            if (!any) break;
        }
        // Bindings go from the end until the answer fits; tooBig only when
        // the non-repeaters alone do not.
        if (!send(NoError, 0)) return false;
        while (reply.size() > maxReply) {
            if (out.size() <= n) {
                out.clear();
                return send(TooBig, 0);
            }
            // Estimates how many bindings fit from the average size: 100 bindings in 3000 bytes
            // with room for 1500 leave 50. At least one goes each time, so the loop ends, and the
            // non-repeaters are kept.
            size_t keep = std::min(out.size() - 1, size_t(double(out.size()) * double(maxReply) / double(reply.size())));
            out.resize(std::max(keep, n));
            if (!send(NoError, 0)) return false;
        }
        return true;
    }
    // The error points at the first binding, or at 0 when the request has none.
    case snmpcodec::kSet: return fail(v1 ? NoSuchName : NotWritable, req.vbs.empty() ? 0 : 1);
    default: return false;
    }
    if (!send(NoError, 0)) return false;
    // Get and GetNext must answer every binding, so an answer that is too long is replaced by an
    // empty tooBig and not shortened.
    if (reply.size() > maxReply) {
        out.clear();
        return send(TooBig, 0);
    }
    return true;
}

} // namespace cva
