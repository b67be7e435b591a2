// The OID helpers. They work on the caller's records only and need no
// SnmpStartup, so a program that opens no session can use them.
#include "Types.h"
#include "kxwsnmp.h"

#include <cstdlib>
#include <cstring>

using kxw::Fail;

namespace {

// An empty OID passes here, even with a null pointer; callers that need at least one number test
// len themselves.
bool ValidOid(const smiOID *o) { return o && o->len <= MAXOBJIDSIZE && (o->len == 0 || o->ptr); }

smiUINT32 *AllocSubids(size_t n) {
    // Null for n == 0 does not mean that memory ran out, so callers must look at the count before
    // they treat null as a failure.
    if (n == 0) return nullptr;
    return static_cast<smiUINT32 *>(std::malloc(n * sizeof(smiUINT32)));
}

} // namespace

// Parses into a local array and touches dstOID only once everything has succeeded. Returns the
// count of numbers, so "1.3.6" gives 3. The caller releases the array through SnmpFreeDescriptor.
extern "C" SNMPAPI_STATUS SnmpStrToOid(const char *string, smiOID *dstOID) {
    if (!string || !dstOID) return Fail(SNMPAPI_OID_INVALID);
    smiUINT32 subids[MAXOBJIDSIZE];
    size_t n = 0;
    const char *p = string;
    if (*p == '.') ++p; // a leading dot is common in tool output
    if (*p == '\0') return Fail(SNMPAPI_OID_INVALID);
    for (;;) {
        // At least one digit must follow the start and each dot, which refuses "1..3", "1." and a
        // second leading dot.
        if (*p < '0' || *p > '9') return Fail(SNMPAPI_OID_INVALID);
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<uint64_t>(*p - '0');
            // Tested after each digit, so v stays far below the 64-bit limit however long the text
            // is. 4294967295 passes, 4294967296 is refused.
            if (v > 0xffffffffull) return Fail(SNMPAPI_OID_INVALID);
            ++p;
        }
        // Tested before the store, so exactly MAXOBJIDSIZE numbers fit.
        if (n == MAXOBJIDSIZE) return Fail(SNMPAPI_OID_INVALID);
        subids[n++] = static_cast<smiUINT32>(v);
        if (*p == '\0') break;
        if (*p != '.') return Fail(SNMPAPI_OID_INVALID);
        ++p;
    }
    smiUINT32 *mem = AllocSubids(n);
    if (!mem) return Fail(SNMPAPI_ALLOC_ERROR);
    std::memcpy(mem, subids, n * sizeof(smiUINT32));
    dstOID->len = static_cast<smiUINT32>(n);
    dstOID->ptr = mem;
    return static_cast<SNMPAPI_STATUS>(n);
}

extern "C" SNMPAPI_STATUS SnmpOidToStr(const smiOID *srcOID, smiUINT32 size, char *string) {
    if (!ValidOid(srcOID) || srcOID->len == 0) return Fail(SNMPAPI_OID_INVALID);
    if (!string || size == 0) return Fail(SNMPAPI_SIZE_INVALID);
    // Measured first, then written straight into the caller's buffer: a walk
    // turns every name it receives into text, and that must cost no
    // allocation; a text that does not fit leaves nothing but an empty string.
    auto digits = [](smiUINT32 v) {
        size_t n = 1;
        while (v >= 10) {
            v /= 10;
            ++n;
        }
        return n;
    };
    // For 1.3.6 this is 2 dots plus 3 digits, 5 in all. With the closing zero the buffer needs 6
    // bytes, and 6 is also what the function returns.
    size_t total = srcOID->len - 1; // the dots
    for (smiUINT32 i = 0; i < srcOID->len; ++i) total += digits(srcOID->ptr[i]);
    if (total + 1 > size) {
        string[0] = '\0';
        return Fail(SNMPAPI_OUTPUT_TRUNCATED);
    }
    char *p = string;
    for (smiUINT32 i = 0; i < srcOID->len; ++i) {
        if (i) *p++ = '.';
        smiUINT32 v = srcOID->ptr[i];
        size_t n = digits(v);
        // Digits are filled in from the right: 311 writes '1', '1', then '3'. digits() returns at
        // least 1, so a 0 comes out as "0".
        for (size_t k = n; k-- > 0; v /= 10) p[k] = static_cast<char>('0' + v % 10);
        p += n;
    }
    *p = '\0';
    return static_cast<SNMPAPI_STATUS>(total + 1);
}

// The copy is complete before dstOID is written, so a failure leaves it as it was. An empty OID
// copies as a null pointer with length 0. An array dstOID already held is not released here.
extern "C" SNMPAPI_STATUS SnmpOidCopy(const smiOID *srcOID, smiOID *dstOID) {
    if (!ValidOid(srcOID) || !dstOID) return Fail(SNMPAPI_OID_INVALID);
    smiUINT32 *mem = AllocSubids(srcOID->len);
    if (srcOID->len && !mem) return Fail(SNMPAPI_ALLOC_ERROR);
    if (srcOID->len) std::memcpy(mem, srcOID->ptr, srcOID->len * sizeof(smiUINT32));
    dstOID->len = srcOID->len;
    dstOID->ptr = mem;
    return SNMPAPI_SUCCESS;
}

extern "C" SNMPAPI_STATUS SnmpOidCompare(const smiOID *xOID, const smiOID *yOID, smiUINT32 maxlen, smiINT *result) {
    if (!ValidOid(xOID) || !ValidOid(yOID)) return Fail(SNMPAPI_OID_INVALID);
    if (maxlen > MAXOBJIDSIZE) return Fail(SNMPAPI_SIZE_INVALID);
    if (!result) return Fail(SNMPAPI_OPERATION_INVALID);
    smiUINT32 xl = xOID->len, yl = yOID->len;
    if (maxlen) {
        if (xl > maxlen) xl = maxlen;
        if (yl > maxlen) yl = maxlen;
    }
    smiUINT32 common = xl < yl ? xl : yl;
    for (smiUINT32 i = 0; i < common; ++i) {
        if (xOID->ptr[i] != yOID->ptr[i]) {
            *result = xOID->ptr[i] < yOID->ptr[i] ? -1 : 1;
            return SNMPAPI_SUCCESS;
        }
    }
    *result = xl == yl ? 0 : (xl < yl ? -1 : 1);
    return SNMPAPI_SUCCESS;
}

// Releases the storage the descriptor points to, not the descriptor itself. syntax must match the
// record's real type, as it alone decides how the pointer is read. The fields are cleared, so a
// second call on the same record frees nothing.
extern "C" SNMPAPI_STATUS SnmpFreeDescriptor(smiUINT32 syntax, void *descriptor) {
    if (!descriptor) return Fail(SNMPAPI_OPERATION_INVALID);
    switch (syntax) {
    case SNMP_SYNTAX_OID: {
        auto *o = static_cast<smiOID *>(descriptor);
        std::free(o->ptr);
        o->ptr = nullptr;
        o->len = 0;
        return SNMPAPI_SUCCESS;
    }
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_BITS:
    case SNMP_SYNTAX_IPADDR:
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_NSAPADDR: {
        auto *o = static_cast<smiOCTETS *>(descriptor);
        std::free(o->ptr);
        o->ptr = nullptr;
        o->len = 0;
        return SNMPAPI_SUCCESS;
    }
    default: return Fail(SNMPAPI_SYNTAX_INVALID);
    }
}
