// Feeds arbitrary bytes to the AgentX PDU decoder. Whatever it takes must
// come out of the encoder as a PDU that decodes to the same bytes again.
#include "agentx_pdu.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t length = 0;
    std::string why;
    if (!cva::agentx::FrameLength(data, size, length, why) || length == 0 || length > size) return 0;
    cva::agentx::Pdu pdu;
    if (!cva::agentx::Decode(data, length, pdu, why)) return 0;
    std::string once = cva::agentx::Encode(pdu);
    cva::agentx::Pdu again;
    if (!cva::agentx::Decode(reinterpret_cast<const uint8_t *>(once.data()), once.size(), again, why)) abort();
    if (cva::agentx::Encode(again) != once) abort();
    return 0;
}
