/*
 * Tests one value against an object's limits and words the refusal. CheckLimits picks the test by
 * the kind of the value's syntax: numbers go through the ranges and then the named numbers, byte
 * strings through the ranges by length and then the named bits. The text helpers run only once a
 * misfit is found, to list what is allowed.
 */
#include "constraints.h"

#include "kxsmi.h"

#include <algorithm>

namespace cva {

// Joins the ranges with " | " and writes a range of one value as a single number: {1,4} and {7,7}
// give "1..4 | 7".
static std::string RangeText(const Limits &l) {
    std::string s;
    for (const auto &[low, high] : l.ranges) {
        if (!s.empty()) s += " | ";
        s += std::to_string(low);
        if (high != low) s += ".." + std::to_string(high);
    }
    return s;
}

static std::string NamedText(const Limits &l) {
    std::string s;
    size_t shown = 0;
    for (const auto &[value, label] : l.named) {
        // A long enumeration is cut after eight labels to keep the message short.
        if (shown == 8) {
            s += ", ...";
            break;
        }
        s += (shown++ ? ", " : "") + label + "(" + std::to_string(value) + ")";
    }
    return s;
}

static bool InRanges(const Limits &l, int64_t x) {
    for (const auto &[low, high] : l.ranges)
        if (x >= low && x <= high) return true;
    // Reached when no range matched: an empty list admits everything, a filled one refuses.
    return l.ranges.empty();
}

Misfit CheckLimits(const Limits &l, const Value &v, const std::string &name, std::string &why) {
    if (l.empty()) return Misfit::None;
    switch (KindOf(v.syntax)) {
    case ValueKind::Number32: {
        // INTEGER values travel as their 32-bit two's complement.
        int64_t x = v.syntax == SNMP_SYNTAX_INT ? int64_t(int32_t(uint32_t(v.num))) : int64_t(uint32_t(v.num));
        if (!InRanges(l, x)) {
            why = "value " + std::to_string(x) + " is out of range for " + name + " (allowed: " + RangeText(l) + ")";
            return Misfit::Value;
        }
        // A number has to pass both tests when the object has ranges and names.
        if (v.syntax == SNMP_SYNTAX_INT && !l.named.empty()) {
            for (const auto &n : l.named)
                if (n.first == x) return Misfit::None;
            why = "value " + std::to_string(x) + " is not one of the named numbers of " + name + " (" + NamedText(l) +
                  ")";
            return Misfit::Value;
        }
        return Misfit::None;
    }
    case ValueKind::Bytes: {
        if (!InRanges(l, int64_t(v.bytes.size()))) {
            why = "length " + std::to_string(v.bytes.size()) + " is out of range for " + name +
                  " (allowed SIZE: " + RangeText(l) + ")";
            return Misfit::Length;
        }
        if (v.syntax == SNMP_SYNTAX_BITS && !l.named.empty()) {
            // Bit 0 is the most significant bit of the first octet.
            int64_t highest = 0;
            // Set bits are measured against the highest named position. With 9 as the highest,
            // 0x20 in the second octet is bit 1 * 8 + 2 = 10 and is refused.
            for (const auto &n : l.named) highest = std::max(highest, n.first);
            for (size_t i = 0; i < v.bytes.size(); ++i)
                for (int b = 0; b < 8; ++b)
                    if ((uint8_t(v.bytes[i]) & (0x80 >> b)) && int64_t(i * 8 + size_t(b)) > highest) {
                        why = "bit " + std::to_string(i * 8 + size_t(b)) + " is not a named bit of " + name + " (" +
                              NamedText(l) + ")";
                        return Misfit::Value;
                    }
        }
        return Misfit::None;
    }
    default: return Misfit::None;
    }
}

} // namespace cva
