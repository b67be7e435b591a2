// What each operation state of the window shows and offers. Plain data, so
// the table can be read and tested without a window.
#pragma once

#include <cstdint>

#include "SemaphoreState.h"

namespace opstate {

enum Enable : uint8_t { Off, On, Kept };

struct Row {
    TSemaphoreState Indicator;
    const char *Prefix; // status text before the agent's name
    const char *Suffix; // after it; nullptr: the text names no agent
    const char *Log[2]; // marker lines written, nullptr when none
    Enable Contact, Query, Abort, Clear, Copy, Agent;
};

// Indexed by the state's value (OpInitializing ... OpBrowseAborted).
inline constexpr Row kRows[8] = {
    {SEM_ERROR, "Initializing...", nullptr, {nullptr, nullptr}, Off, Off, Off, Off, Off, Off},
    {SEM_IDLE, "Remote SNMP agent not contacted.", nullptr, {nullptr, nullptr}, On, Off, Off, On, Kept, On},
    {SEM_WORKING, "Contacting ", "...", {nullptr, nullptr}, Off, Off, On, On, Kept, Off},
    {SEM_GO, "Remote SNMP agent ", " contacted.", {nullptr, nullptr}, On, On, Off, On, Kept, On},
    {SEM_ERROR, "Remote SNMP agent ", " not responding!", {nullptr, nullptr}, On, Off, Off, On, Kept, On},
    {SEM_WORKING, "Browsing ", "...", {"", "***** SNMP BROWSE START *****"}, Off, Off, On, On, Kept, Off},
    {SEM_GO, "Browse agent ", " finished.", {"***** SNMP BROWSE END *****", nullptr}, On, On, Off, On, Kept, On},
    {SEM_GO, "Browse agent ", " aborted.", {"***** SNMP BROWSE ABORT *****", nullptr}, On, On, Off, On, Kept, On},
};

} // namespace opstate
