// quorra: console utility of the Corvane SNMP Agent framework.
#include <cstdio>

#include "AgentSteps.h"

int main(int argc, char **argv) {
    const int status = quorra::Run(argc, argv);
    std::fflush(stdout);
    return status;
}
