// The operation states of the manager window (values of OperationState).
// The session's rules decide by them what an answer means, so they live
// with the rules rather than with the window.
#pragma once

#include <cstdint>

enum TOperationState : uint8_t {
    OpInitializing = 0,
    OpNotContacted = 1,
    OpContacting = 2,
    OpContacted = 3,
    OpNotResponding = 4,
    OpBrowsing = 5,
    OpBrowseFinished = 6,
    OpBrowseAborted = 7,
};
