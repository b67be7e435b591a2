// An agent for the walk benchmark: the system group with N extra objects
// inside it (sysORDescr.1 ... sysORDescr.N), so that the window's walk of the
// node system and `snmpwalk -v1 ... 1.3.6.1.2.1.1` fetch the same objects.
// Prints its port on standard output, then serves until killed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "BadAgent.h"

using namespace testsupport;

static volatile std::sig_atomic_t gStop = 0;
static void OnSignal(int) { gStop = 1; }

int main(int argc, char **argv) {
    long objects = 10000;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--objects") && i + 1 < argc) {
            objects = std::strtol(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--help")) {
            std::puts("usage: bench_agent [--objects N]");
            return 0;
        } else {
            std::fprintf(stderr, "bench_agent: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    BadAgent::Table table = BadAgent::SystemTable();
    for (long i = 1; i <= objects; ++i)
        table[ParseOid("1.3.6.1.2.1.1.9.1.3." + std::to_string(i))] =
            WireValue::Octets("benchmark object number " + std::to_string(i));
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
