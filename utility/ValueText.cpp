/*
 * Turns the text of an -m value into a typed record for the framework. ConvertValueText chooses a
 * parser by syntax code, and the result is stored through one of the setters of TypedValue.
 * Numbers are read leniently, in the manner of the C library, while OIDs, addresses and
 * hexadecimal bytes can be refused. For strings and OIDs the record only points at vectors kept
 * inside the TypedValue, so it is valid no longer than that object and its current contents.
 */
#include "ValueText.h"

#include <new>

namespace quorra {

void TypedValue::setNumber(uint32_t syntax, uint32_t number) {
    // Clearing the whole record first leaves no pointer or length behind from an earlier value.
    record_ = {};
    record_.syntax = syntax;
    record_.value.uNumber = number;
}

void TypedValue::setNull() {
    record_ = {};
    record_.syntax = SNMP_SYNTAX_NULL;
}

void TypedValue::setBytes(uint32_t syntax, std::vector<uint8_t> bytes) {
    // The bytes are moved into the member before its address is taken, so the record refers to
    // storage that lasts as long as this object. An empty value becomes length 0 with a null
    // pointer.
    bytes_ = std::move(bytes);
    record_ = {};
    record_.syntax = syntax;
    record_.value.string.len = static_cast<smiUINT32>(bytes_.size());
    record_.value.string.ptr = bytes_.empty() ? nullptr : bytes_.data();
}

void TypedValue::setOid(std::vector<uint32_t> subIds) {
    subIds_ = std::move(subIds);
    record_ = {};
    record_.syntax = SNMP_SYNTAX_OID;
    record_.value.oid.len = static_cast<smiUINT32>(subIds_.size());
    record_.value.oid.ptr = subIds_.empty() ? nullptr : subIds_.data();
}

// White space as the C library classifies it in the default locale.
static bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and an optional sign; tells whether the sign was minus.
static const char *SkipSpaceAndSign(const char *p, bool &negative) {
    while (IsCSpace(*p)) ++p;
    negative = false;
    // The increment steps past the sign, while the comparison still sees the sign itself.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    return p;
}

int32_t DecimalToInt32(const char *text) {
    bool negative;
    const char *p = SkipSpaceAndSign(text, negative);
    // Unsigned arithmetic wraps at 32 bits, so overflow is well defined: "4294967295" gives -1.
    // For "-5" the value 5 becomes 0xFFFFFFFB, which is -5 as a signed number. Reading stops at
    // the first other character, and text without digits gives 0.
    uint32_t value = 0;
    for (; IsDigit(*p); ++p) value = value * 10u + uint32_t(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

uint32_t DecimalToUInt32(const char *text) {
    bool negative;
    const char *p = SkipSpaceAndSign(text, negative);
    uint64_t value = 0;
    bool overflow = false;
    for (; IsDigit(*p); ++p) {
        value = value * 10u + uint64_t(*p - '0');
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu; // keeps the product from growing; the digits still count
        }
    }
    // Unlike DecimalToInt32, this stops at the maximum: "4294967296" gives 4294967295. The check
    // comes before the sign, so a negative number that is too large gives the maximum too, whereas
    // "-1" wraps to 4294967295.
    if (overflow) return 0xFFFFFFFFu;
    return negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

bool ParseDottedNumbers(const char *text, std::vector<uint32_t> &numbers) {
    numbers.clear();
    const char *p = text;
    for (;;) {
        bool negative;
        const char *digits = SkipSpaceAndSign(p, negative);
        // Each part has to start with a digit after optional space and sign, so an empty text and
        // "1..3" are refused.
        if (!IsDigit(*digits)) return false;
        // The signed detour keeps all 32 bits, so 4294967295 survives as a sub-identifier.
        numbers.push_back(static_cast<uint32_t>(DecimalToInt32(p)));
        p = digits;
        while (*p != '\0' && *p != '.') ++p;
        if (*p == '\0') return true;
        ++p;
        // One dot at the end is accepted: "1.3." gives the same two numbers as "1.3".
        if (*p == '\0') return true;
    }
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// NSAP addresses are written as hexadecimal bytes, two digits each, with an
// optional dot between bytes ("47.00.05" or "470005").
static bool ParseHexBytes(const std::string &text, std::vector<uint8_t> &bytes) {
    bytes.clear();
    size_t i = 0;
    while (i < text.size()) {
        // A dot is skipped only after a byte. One at the start falls through to the digit check
        // and is refused, as is one at the very end.
        if (!bytes.empty() && text[i] == '.') {
            ++i;
            if (i == text.size()) return false;
        }
        if (i + 1 >= text.size()) return false;
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The digits of "47" give 4 * 16 + 7 = 71, the byte 0x47.
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return !bytes.empty();
}

// The parsers fill local vectors and the setters run only after they succeed, so value keeps its
// former contents when the result is false.
bool ConvertValueText(uint32_t syntax, const std::string &text, TypedValue &value) try {
    switch (syntax) {
    case SNMP_SYNTAX_INT: value.setNumber(syntax, static_cast<uint32_t>(DecimalToInt32(text.c_str()))); return true;
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS: value.setNumber(syntax, DecimalToUInt32(text.c_str())); return true;
    // The characters are taken as they are, spaces included, and an empty text is a valid value.
    case SNMP_SYNTAX_OCTETS: value.setBytes(syntax, std::vector<uint8_t>(text.begin(), text.end())); return true;
    case SNMP_SYNTAX_NULL: value.setNull(); return true;
    case SNMP_SYNTAX_OID: {
        std::vector<uint32_t> subIds;
        if (!ParseDottedNumbers(text.c_str(), subIds)) return false;
        if (subIds.size() > kMaxValueSubIds) return false;
        value.setOid(std::move(subIds));
        return true;
    }
    case SNMP_SYNTAX_IPADDR:
    case SNMP_SYNTAX_OPAQUE: {
        std::vector<uint32_t> numbers;
        if (!ParseDottedNumbers(text.c_str(), numbers) || numbers.size() != 4) return false;
        std::vector<uint8_t> bytes;
        for (uint32_t n : numbers) bytes.push_back(static_cast<uint8_t>(n & 0xFFu));
        value.setBytes(syntax, std::move(bytes));
        return true;
    }
    case SNMP_SYNTAX_NSAPADDR: {
        std::vector<uint8_t> bytes;
        if (!ParseHexBytes(text, bytes)) return false;
        value.setBytes(syntax, std::move(bytes));
        return true;
    }
    // An -m without a known type letter carries kNoSyntax and is refused here.
    default: return false;
    }
} catch (const std::bad_alloc &) {
    return false; // a value too large to hold fails like a malformed one
}

} // namespace quorra
