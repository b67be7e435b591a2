// The local host's IPv4 address as the manager reports and uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace localaddr {

// The first IPv4 address the host name resolves to, network byte order;
// 0 when the name or its address cannot be found. Where that address is a
// loopback address (Linux maps the host name to 127.0.1.1), the first
// non-loopback IPv4 address of an interface that is up takes its place,
// when there is one.
uint32_t FindLocalAddress();

// The same choice on given inputs: the name's first address (0 for none) and
// the addresses of the interfaces that are up and not loopback, in order.
uint32_t ChooseLocalAddress(uint32_t resolved, const uint32_t *upAddresses, size_t count);

bool IsLoopback(uint32_t networkOrder);
std::string Dotted(uint32_t networkOrder);

} // namespace localaddr
