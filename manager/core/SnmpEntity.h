// The record of the window's one agent session: WinSNMP handles, the
// addresses and community it was made from, and the walk's position.
#pragma once

#include <cstdint>
#include <string>

#include "kxwsnmp.h"

struct SnmpEntity {
    // What SnmpStartup reported; only shown once at start-up.
    smiUINT32 nMajorVersion = 0;
    smiUINT32 nMinorVersion = 0;
    smiUINT32 nLevel = 0;
    smiUINT32 nTranslateMode = 0;
    smiUINT32 nRetransmitMode = 0;

    // Where the library posts the session's notifications (the window's sink)
    // and the message number it posts them with.
    const KxSnmpSink *NotifyWindow = nullptr;
    smiUINT32 NotifyMessage = 0;

    // -1 once OpenAgentSession has completed, 0 after CloseAgentSession.
    int32_t SessionOpen = 0;

    char ManagerAddress[81] = {};
    char AgentAddress[81] = {};

    // Points into CommunityText; length without a terminating zero.
    smiOCTETS Community = {0, nullptr};
    std::string CommunityText;

    // The walk's end bound; len 0 means none. ptr is always EndOidBuffer.
    smiOID EndOid = {0, nullptr};
    smiUINT32 EndOidBuffer[129] = {};

    // The next request's OID; storage owned by libkxwsnmp.
    smiOID CurrentOid = {0, nullptr};

    int32_t RequestId = 0;

    HSNMP_SESSION Session = 0;
    HSNMP_ENTITY AgentEntity = 0;
    HSNMP_ENTITY ManagerEntity = 0;
    HSNMP_CONTEXT Context = 0;
    // The request list and PDU, kept from one request to the next (AgentSession::Send).
    HSNMP_VBL Vbl = 0;
    HSNMP_PDU Pdu = 0;
};

// The window message number of the session's notifications.
constexpr smiUINT32 kSnmpNotifyMessage = 0x0401;
