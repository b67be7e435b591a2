// An agent for the walk benchmark: the system group with N extra objects
// inside it (sysORDescr.1 ... sysORDescr.N), so that the window's walk of the
// node system and `snmpwalk -v1 ... 1.3.6.1.2.1.1` fetch the same objects.
// With --value-size, every extra object holds a printable value of that many
// bytes (a large value is one line of the results pane).
// Prints its port on standard output, then serves until killed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <malloc.h>
#include <unistd.h>

#include "BadAgent.h"

using namespace testsupport;

static volatile std::sig_atomic_t gStop = 0;
static void OnSignal(int) { gStop = 1; }

int main(int argc, char **argv) {
    long objects = 10000;
    long valueSize = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--objects") && i + 1 < argc) {
            objects = std::strtol(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--value-size") && i + 1 < argc) {
            // A v1 message must fit one datagram, the name and headers included.
            valueSize = std::strtol(argv[++i], nullptr, 10);
            if (valueSize < 0 || valueSize > 65000) {
                std::fprintf(stderr, "bench_agent: --value-size must be 0..65000\n");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--help")) {
            std::puts("usage: bench_agent [--objects N] [--value-size BYTES]");
            return 0;
        } else {
            std::fprintf(stderr, "bench_agent: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    // Every answer copies a value into fresh buffers. By default the
    // allocator hands the freed top of the agent thread's heap back to the
    // kernel after each answer, and the next answer faults those pages in
    // again: with large values that made the agent's first walks several
    // times slower than later ones, for whichever side of a pair ran first.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    BadAgent::Table table = BadAgent::SystemTable();
    for (long i = 1; i <= objects; ++i) {
        std::string value = "benchmark object number " + std::to_string(i);
        if (valueSize > 0) {
            value.resize(size_t(valueSize), ' ');
            // Printable throughout and not all blanks, so both sides show it as text.
            for (size_t k = value.find(' ', 30); k != std::string::npos && k < value.size(); k += 7) value[k] = '.';
        }
        table[ParseOid("1.3.6.1.2.1.1.9.1.3." + std::to_string(i))] = WireValue::Octets(value);
    }
    BadAgent agent;
    if (!agent.start(BadAgent::Serve(std::move(table)))) {
        std::fprintf(stderr, "bench_agent: cannot bind a loopback port\n");
        return 1;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::printf("%d\n", agent.port());
    std::fflush(stdout);
    while (!gStop) pause();
    return 0;
}
