// Feeds arbitrary bytes to the agent's decoders. The first byte picks one:
// 0 control-socket stream, 1 journal record, 2 SNMP datagram.
#include "server.h"
#include "snmp.h"

#include "kxsmi.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace {

// A table with one integer index. Column 1 is that index, at position 0 of t.index, and cannot be
// read itself; the other two columns carry -1 because they are no part of the index.
cva::Table SampleTable() {
    cva::Table t;
    t.oid = {1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1};
    t.name = "speakerFreqEntry";
    cva::IndexPart index;
    index.syntax = SNMP_SYNTAX_INT;
    t.index = {index};
    auto column = [](uint32_t sub, const char *name, uint32_t syntax, cva::Access access, int indexPos) {
        cva::Column c;
        c.sub = sub;
        c.name = name;
        c.syntax = syntax;
        c.access = access;
        c.indexPos = indexPos;
        return c;
    };
    t.cols = {column(1, "speakerFreqIndex", SNMP_SYNTAX_INT, cva::Access::NotAccessible, 0),
              column(2, "speakerFreqDescr", SNMP_SYNTAX_OCTETS, cva::Access::ReadWrite, -1),
              column(3, "speakerFreqHertz", SNMP_SYNTAX_INT, cva::Access::ReadWrite, -1)};
    return t;
}

// Communities as the configuration would give them: a write and a read one.
const cva::SnmpAccess &Access() {
    // Built on the first call and then shared by all inputs, so the communities are digested once;
    // being const, it carries nothing from one input to the next.
    static const cva::SnmpAccess access = [] {
        cva::SnmpAccess a;
        cva::CommunityRule write, read;
        write.digest = cva::DigestCommunity("private");
        write.canWrite = true;
        read.digest = cva::DigestCommunity("public");
        a.communities = {write, read};
        return a;
    }();
    return access;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // A new server for each input keeps rows and clients of earlier inputs out, so a failing input
    // fails again when run alone.
    cva::Server server;
    server.initStore({"descr", "contact", "name", "location"});
    server.store().addTable(SampleTable());
    const char *p = reinterpret_cast<const char *>(data + 1);
    std::string bytes(p, size - 1);
    // The remainder lets any first byte choose a decoder: 7 % 3 is 1, a journal record. The size
    // check above makes data[0] readable.
    switch (data[0] % 3) {
    case 0: {
        // A registered client first, so every operation is reachable.
        cva::HelloReq hello;
        hello.name = "fuzz";
        server.feed(cva::RequestFrame(hello));
        // Follows the hello on the same stream, so these bytes are taken as what a client sends
        // next.
        server.feed(bytes);
        break;
    }
    case 1: server.store().replay(bytes); break;
    case 2: {
        std::string reply;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        cva::HandleSnmp(server.store(), Access(), reinterpret_cast<const sockaddr *>(&from), data + 1, size - 1,
                        reply);
        break;
    }
    }
    return 0;
}
