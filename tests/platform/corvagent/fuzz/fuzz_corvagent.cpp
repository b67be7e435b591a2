// Feeds arbitrary bytes to the agent's decoders. The first byte picks one:
// 0 control-socket stream, 1 journal record, 2 SNMP datagram.
#include "server.h"
#include "snmp.h"

#include "kxsmi.h"

#include <cstdint>
#include <cstring>

namespace {

cva::Table SampleTable() {
    cva::Table t;
    t.oid = {1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1};
    t.name = "speakerFreqEntry";
    t.index = {{SNMP_SYNTAX_INT, false}};
    t.cols = {{1, "speakerFreqIndex", SNMP_SYNTAX_INT, cva::Access::NotAccessible, 0},
              {2, "speakerFreqDescr", SNMP_SYNTAX_OCTETS, cva::Access::ReadWrite, -1},
              {3, "speakerFreqHertz", SNMP_SYNTAX_INT, cva::Access::ReadWrite, -1}};
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    cva::Server server;
    server.initStore({"descr", "contact", "name", "location"});
    server.store().addTable(SampleTable());
    const char *p = reinterpret_cast<const char *>(data + 1);
    std::string bytes(p, size - 1);
    switch (data[0] % 3) {
    case 0: {
        // A registered client first, so every operation is reachable.
        cva::HelloReq hello;
        hello.name = "fuzz";
        server.feed(cva::RequestFrame(hello));
        server.feed(bytes);
        break;
    }
    case 1: server.store().replay(bytes); break;
    case 2: {
        std::string reply;
        cva::HandleSnmp(server.store(), {"public", "private"}, data + 1, size - 1, reply);
        break;
    }
    }
    return 0;
}
