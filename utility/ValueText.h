// Conversion of -m value texts into typed SNMP values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxsmi.h"

namespace quorra {

// The most sub-identifiers an OBJECT IDENTIFIER value may have: anything
// longer could not be carried to the agent in one message.
constexpr size_t kMaxValueSubIds = MAXOBJIDSIZE;

// A converted value. `record` points into the storage below, so the value
// owns its bytes and sub-identifiers and releases them with itself.
class TypedValue {
public:
    TypedValue() = default;
    TypedValue(const TypedValue &) = delete;
    TypedValue &operator=(const TypedValue &) = delete;

    const smiVALUE &record() const { return record_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    const std::vector<uint32_t> &subIds() const { return subIds_; }

    void setNumber(uint32_t syntax, uint32_t number);
    void setNull();
    void setBytes(uint32_t syntax, std::vector<uint8_t> bytes);
    void setOid(std::vector<uint32_t> subIds);

private:
    smiVALUE record_{};
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> subIds_;
};

// Decimal conversion as the C library's atol on a 32-bit long: leading white
// space, optional sign, digits up to the first other character, the result
// wrapping modulo 2^32; 0 without digits.
int32_t DecimalToInt32(const char *text);

// Base-10 conversion as strtoul with a 32-bit unsigned long: a minus sign
// negates modulo 2^32, overflow gives 4294967295, no digits give 0.
uint32_t DecimalToUInt32(const char *text);

// Reads dotted decimal numbers ("1.3.6"), a trailing dot allowed; false on
// an empty text or a component without a number.
bool ParseDottedNumbers(const char *text, std::vector<uint32_t> &numbers);

// Converts a value text of the given syntax; false when the syntax is not
// one of the settable ones or the text does not fit it.
bool ConvertValueText(uint32_t syntax, const std::string &text, TypedValue &value);

} // namespace quorra
