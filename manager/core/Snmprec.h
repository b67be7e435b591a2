// A walk kept as an snmprec recording (`OID|TAG|VALUE` a line, sorted by
// OID), the text form that device simulators replay. Qt-free.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kxsmi.h"

namespace mcore {

class SnmprecRecording {
public:
    // Keeps one walked binding; exceptions (the end of a walk) are no
    // objects and are left out, and a name seen again replaces the first.
    void Add(const smiOID &name, const smiVALUE &value);
    size_t Count() const { return FLines.size(); }
    void Clear() { FLines.clear(); }
    // The recording's text.
    std::string Text() const;
    // Writes it to path through a file beside it, renamed into place, so
    // that a failure leaves no half recording; false with error set.
    bool Write(const std::string &path, std::string &error) const;

private:
    std::map<std::vector<uint32_t>, std::string> FLines; // by OID: "TAG|VALUE"
};

// One binding's "TAG|VALUE": printable text stays text, other bytes go in hex.
std::string SnmprecValue(const smiVALUE &value);

} // namespace mcore
