#include "protocol.h"

namespace cva {

std::string ErrorFrame(uint8_t op, int code, const std::string &text) {
    Writer w;
    w.u8(uint8_t(op | kReplyBit));
    w.u32(uint32_t(code));
    w.str(text);
    return w.frame();
}

uint32_t HelloVersion(const std::string &payload) {
    Reader r(payload);
    if (r.u8() != OpHello) return 0;
    uint32_t magic = r.u32();
    if (!r.ok()) return 0;
    if (magic == kProtocolMagic) {
        uint32_t version = r.u32();
        return r.ok() ? version : 0;
    }
    // The first release's hello: the client name, then the thread id.
    Reader old(payload);
    old.u8();
    old.str(kMaxName);
    old.u32();
    return old.done() ? 1 : 0;
}

} // namespace cva
