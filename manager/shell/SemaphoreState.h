// The indicator's states, apart from the component so that plain tables
// (the operation states) can name them without Qt.
#pragma once

#include <cstdint>

enum TSemaphoreState : uint8_t {
    SEM_STOP = 0,
    SEM_PREPARE_STOP = 1,
    SEM_PREPARE_GO = 2,
    SEM_GO = 3,
    SEM_IDLE = 4,
    SEM_WORKING = 5,
    SEM_ERROR = 6,
    SEM_GO_WORKING = 7,
    SEM_BROKEN = 8,
};
