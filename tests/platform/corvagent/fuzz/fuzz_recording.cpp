// Feeds arbitrary bytes to the snmprec reader of corvagentd's simulate line,
// then serves a Get, a GetNext and a GetBulk from what it accepted.
#include "recording.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cva::Recording rec;
    std::string error;
    if (!cva::ParseRecording(std::string_view(reinterpret_cast<const char *>(data), size), "fuzz", rec, error))
        return 0;
    auto encode = [](const snmpcodec::Pdu &pdu, std::vector<uint8_t> &wire, size_t *bad) {
        return snmpcodec::Encode(snmpcodec::kVersion2c, "public", pdu, wire, bad);
    };
    for (int type : {snmpcodec::kGet, snmpcodec::kGetNext, snmpcodec::kGetBulk}) {
        snmpcodec::Pdu req;
        req.type = type;
        req.errorIndex = 20;
        snmpcodec::VarBind vb;
        vb.name = rec.objects.empty() ? std::vector<uint32_t>{1, 3} : rec.objects.front().name;
        req.vbs.push_back(vb);
        std::string reply;
        cva::ServeRecording(rec, nullptr, false, 100, req, encode, 1472, reply);
    }
    return 0;
}
