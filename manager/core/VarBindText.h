// Text of one variable binding, in the window's variant (a result line) and
// in the utility's variant (PrintVarBind). Qt-free so that both programs and
// the tests call it directly. Names are rendered through libnodelib.
#pragma once

#include <cstdint>
#include <string>

#include "kxsmi.h"

namespace varbind {

// Option word bits of the utility variant.
enum : uint32_t {
    ShowDottedOid = 0x01,
    ShowMibName = 0x02,
    ShowValue = 0x04,
    ShowMarker = 0x08,
    ShowLabel = 0x10,
};

// MIB rendering of an OID: the name of its longest prefix that names a node,
// then the remaining sub-identifiers ("sysUpTime.0"); plain dotted decimal
// when no prefix names a node.
std::string MibRendering(const smiOID &oid);

// The window's result line for one binding: name, " **** ", label, " ",
// value text.
std::string FormatVarBindLine(const smiOID &name, const smiVALUE &value);
// The same line, appended to line (a walk builds every line in one buffer).
void AppendVarBindLine(std::string &line, const smiOID &name, const smiVALUE &value);
// The value part of that line alone (what follows the label).
std::string WindowValueText(const smiVALUE &value);

// The utility's text under an option word. Returns false (and leaves out
// empty) when nothing at all is to be written.
bool PrintVarBindText(const smiOID &oid, const smiVALUE &value, uint32_t options, std::string &out);

// Writes PrintVarBindText's text to standard output, no line end added.
void PrintVarBind(const smiOID &oid, const smiVALUE &value, uint32_t options);

} // namespace varbind
