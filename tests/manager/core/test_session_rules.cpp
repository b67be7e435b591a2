// What each answer means, as rows of a table: contact, walk bounds, errors,
// time-outs and traps, in every operation state that matters. No socket,
// no window: the rules are judged on records.
#include "AgentSession.h"
#include "OperationState.h"
#include "nodelib.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace mcore;

namespace {

using Ids = std::vector<smiUINT32>;

// Turns a dotted name into its numbers, so "1.3.6" gives {1, 3, 6}. Empty parts are skipped, and
// an empty string gives an empty vector, which the tables use for "no position" and "no bound". A
// part that does not begin with a number makes std::stoul throw, so a typing mistake in a row
// stops the test instead of comparing a wrong name.
Ids Parse(const std::string &dotted) {
    Ids out;
    std::stringstream s(dotted);
    std::string part;
    // On an empty string the first getline already fails, so the loop body never runs and the
    // result stays empty.
    while (std::getline(s, part, '.'))
        if (!part.empty()) out.push_back(static_cast<smiUINT32>(std::stoul(part)));
    return out;
}

// The way back from Parse, for comparing names as text. A length of 0 gives "" without touching
// the pointer, so an unset bound compares equal to the "" written in a table.
std::string Dotted(const smiOID &oid) {
    std::string text;
    // The dot goes in front of each number but the first, which leaves none at the end: {1, 3, 6}
    // becomes "1", then "1.3", then "1.3.6".
    for (smiUINT32 i = 0; i < oid.len; ++i) text += (i ? "." : "") + std::to_string(oid.ptr[i]);
    return text;
}

// Gives the text for a state by using its value as an index, so the order of the names has to
// follow the numeric values of the operation states. If a state is inserted or moved there, this
// list must change with it, or the "enter ..." lines of the rows will name the wrong state.
const char *StateName(uint8_t s) {
    static const char *const names[] = {"OpInitializing",  "OpNotContacted", "OpContacting",     "OpContacted",
                                        "OpNotResponding", "OpBrowsing",     "OpBrowseFinished", "OpBrowseAborted"};
    // A value of 8 or more would read past the array. It becomes "?" instead, which matches no
    // expected line and so shows up as an ordinary failed comparison.
    return s < 8 ? names[s] : "?";
}

// A step in words: lines as written, shown bindings by name, states entered.
std::vector<std::string> Words(const Step &step, const Answer &answer) {
    // The order of the actions is kept, because the expected lists are compared element by
    // element: a binding shown after the state change is a different result from one shown before
    // it.
    std::vector<std::string> out;
    for (const StepAction &a : step.Actions) {
        // There is no default case. A new kind of action needs a case here, otherwise it adds no
        // words and a step containing it would still equal an expectation that does not mention
        // it.
        switch (a.What) {
        case StepAction::Line: out.push_back(a.Text); break;
        // The action carries only an index, so the answer passed in must be the very one that was
        // judged. With index 1 the second binding's name is printed; its value is not, so the rows
        // check which bindings are shown and not how their values look.
        case StepAction::Binding: out.push_back("show " + Dotted(answer.Bindings[a.Index].Name)); break;
        case StepAction::Enter: out.push_back(std::string("enter ") + StateName(a.State)); break;
        }
    }
    return out;
}

// In the rows only this type moves the position or draws a further request. The three notification
// types below produce text between the trap markers, or nothing at all, and leave the walk as it
// was.
constexpr smiINT kResponse = SNMP_PDU_RESPONSE;
constexpr smiINT kV1Trap = SNMP_PDU_V1TRAP;
constexpr smiINT kV2Trap = SNMP_PDU_TRAP;
constexpr smiINT kInform = SNMP_PDU_INFORM;

// Rows are filled by position, so the order of these members is part of the table's format: a new
// member belongs at the end, with a default, or the existing rows shift. For the same reason a row
// that sets bulk has to spell out syntaxes, positionIndex and errorText before it, even when they
// only repeat the defaults.
struct Row {
    const char *label;
    uint8_t state;
    const char *position; // what the last request asked about ("" none)
    const char *end;      // the walk's bound ("" none)
    // Rows with a library error carry no binding names, and their type is kResponse merely because
    // the field has to be filled.
    uint32_t error;       // library error of the notification, 0: a message
    smiINT type;
    smiINT errorStatus;
    std::vector<std::string> names; // the answer's binding names
    // The complete list in order, not a selection: an empty list states that the answer has no
    // visible effect and enters no state.
    std::vector<std::string> expected;
    // Which name it becomes is given by positionIndex, whose default of 0 is the first. The
    // position can move although the walk ends: a name past the bound becomes the position without
    // being shown.
    bool moves;    // the position becomes the first name
    // A row with true here must not expect an "enter" line, since the test also checks that a step
    // which sends does not change the state.
    bool requests; // the next GetNext goes out
    // Only where it matters: each binding's syntax (INTEGER where missing),
    // which binding the position becomes, the library's text of a failed send.
    std::vector<smiUINT32> syntaxes = {};
    // Compared only when moves is true. A GetBulk answer of three names inside the bound gives 2,
    // the last one. If the second of three lies past the bound the value is 1, the name that ended
    // the walk, not the last one received.
    uint32_t positionIndex = 0;
    const char *errorText = "";
    bool bulk = false; // the answer to a GetBulk
};

// Neighbouring subtrees: walks over this one take kInterfaces as their bound, the next name at the
// same level.
const char *const kSystem = "1.3.6.1.2.1.1";
// Used as a bound, this name itself still counts as inside. 1.3.6.1.2.1.2.0 has the same numbers
// and one more, so it sorts after the bound and ends the walk.
const char *const kInterfaces = "1.3.6.1.2.1.2";
// Spelled exactly as Words builds it. The rows reach this line by several ways: a name past the
// bound, noSuchName, an exception value, an answer without bindings and an answer out of order.
const std::string kEnd = "enter OpBrowseFinished";
// How a failed exchange ends, in contrast to kEnd: a time-out, an SNMPv3 refusal, a request that
// could not be sent, or an SNMPv2 error status while contacting. The same kind of error status
// during a walk gives kEnd instead.
const std::string kNotResponding = "enter OpNotResponding";
constexpr smiUINT32 kInt = SNMP_SYNTAX_INT;
// An exception value stands in the syntax of a binding, not in the error status. In a response it
// ends the walk at its binding: with syntaxes {kInt, kEndOfView, kEndOfView, kEndOfView} the first
// name is shown, the second ends the walk and the position index is 1.
constexpr smiUINT32 kEndOfView = SNMP_SYNTAX_ENDOFMIBVIEW;

// Builds the table when called, at which time kEnd and kNotResponding have been constructed. Names
// are ordered number by number: asked about 1.3.6.1.2.1.1.1.0, an agent answering
// 1.3.6.1.2.1.1.0.5 went backwards, because the eighth number is 0 where 1 was asked. A walk that
// accepted such a name, or the asked name again, could go round for ever, so both end it.
std::vector<Row> Rows() {
    // The position stays put on noSuchName, on an SNMPv2 error status, on an answer without
    // bindings and on a first name out of order. If the disorder comes later in a GetBulk answer,
    // the position is the last name in order: for 1.2.0, 1.1.0, 1.3.0 below 1.3.6.1.2.1 that is
    // index 0. genErr and tooBig are treated as ordinary answers and do move it.
    return {
        // Contact.
        {"contact answer completes the contact",
         OpContacting,
         "1.3.6.1.2.1.1.3",
         "",
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.3.0"},
         {"show 1.3.6.1.2.1.1.3.0", "enter OpContacted"},
         true,
         false},
        {"noSuchName to the contact request finishes as a walk",
         OpContacting,
         "1.3.6.1.2.1.1.3",
         "",
         0,
         kResponse,
         SNMP_ERROR_NOSUCHNAME,
         {},
         {kEnd},
         false,
         false},
        {"a response once contacted is shown, the state kept",
         OpContacted,
         "1.3.6.1.2.1.1.3.0",
         "",
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.4.0"},
         {"show 1.3.6.1.2.1.1.4.0"},
         true,
         false},
        {"time-out while contacting",
         OpContacting,
         "1.3.6.1.2.1.1.3",
         "",
         SNMPAPI_TL_TIMEOUT,
         kResponse,
         0,
         {},
         {"TIMEOUT", "enter OpNotResponding"},
         false,
         false},

        // The walk and its bound.
        {"inside the bound the walk goes on",
         OpBrowsing,
         kSystem,
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.1.0"},
         {"show 1.3.6.1.2.1.1.1.0"},
         true,
         true},
        {"a name equal to the bound is shown and the walk goes on",
         OpBrowsing,
         "1.3.6.1.2.1.1.7.0",
         kInterfaces,
         0,
         kResponse,
         0,
         {kInterfaces},
         {"show 1.3.6.1.2.1.2"},
         true,
         true},
        {"a name one past the bound ends the walk unseen",
         OpBrowsing,
         kInterfaces,
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.2.0"},
         {kEnd},
         true,
         false},
        {"a name far past the bound ends the walk unseen",
         OpBrowsing,
         "1.3.6.1.2.1.1.7.0",
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.4.1.0"},
         {kEnd},
         true,
         false},
        {"without a bound (untill no-such) the walk goes on past the subtree",
         OpBrowsing,
         "1.3.6.1.2.1.1.7.0",
         "",
         0,
         kResponse,
         0,
         {"1.3.6.1.6.3.1.1.6.1.0"},
         {"show 1.3.6.1.6.3.1.1.6.1.0"},
         true,
         true},
        {"each binding is judged on its own, in order",
         OpBrowsing,
         kSystem,
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.3.1", "1.3.6.1.2.1.1.2.0"},
         {"show 1.3.6.1.2.1.1.1.0", kEnd, "show 1.3.6.1.2.1.1.2.0"},
         true,
         false},
        {"noSuchName ends the walk (untill no-such reaches the agent's end)",
         OpBrowsing,
         "1.3.6.1.6.3.1.1.6.1.0",
         "",
         0,
         kResponse,
         SNMP_ERROR_NOSUCHNAME,
         {"1.3.6.1.6.3.1.1.6.1.0"},
         {kEnd},
         false,
         false},
        {"genErr is shown like any answer and the walk goes on",
         OpBrowsing,
         "1.3.6.1.2.1.1.1.0",
         kInterfaces,
         0,
         kResponse,
         SNMP_ERROR_GENERR,
         {"1.3.6.1.2.1.1.2.0"},
         {"show 1.3.6.1.2.1.1.2.0"},
         true,
         true},
        {"tooBig likewise",
         OpBrowsing,
         "1.3.6.1.2.1.1.1.0",
         "",
         0,
         kResponse,
         SNMP_ERROR_TOOBIG,
         {"1.3.6.1.2.1.1.2.0"},
         {"show 1.3.6.1.2.1.1.2.0"},
         true,
         true},
        {"time-out during a walk",
         OpBrowsing,
         "1.3.6.1.2.1.1.1.0",
         kInterfaces,
         SNMPAPI_TL_TIMEOUT,
         kResponse,
         0,
         {},
         {"TIMEOUT", "enter OpNotResponding"},
         false,
         false},
        {"any other library error changes nothing",
         OpBrowsing,
         "1.3.6.1.2.1.1.1.0",
         kInterfaces,
         SNMPAPI_TL_OTHER,
         kResponse,
         0,
         {},
         {},
         false,
         false},
        {"a response without bindings ends the walk",
         OpBrowsing,
         "1.3.6.1.2.1.1.1.0",
         kInterfaces,
         0,
         kResponse,
         0,
         {},
         {"Agent answered without a variable binding", kEnd},
         false,
         false},
        {"a response without bindings once contacted changes nothing",
         OpContacted,
         "1.3.6.1.2.1.1.3.0",
         "",
         0,
         kResponse,
         0,
         {},
         {},
         false,
         false},
        {"the asked name again ends the walk",
         OpBrowsing,
         "1.3.6.1.2.1.1.1.0",
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.1.0"},
         {"Agent answered out of order: 1.3.6.1.2.1.1.1.0", kEnd},
         false,
         false},
        {"a name before the asked one ends the walk",
         OpBrowsing,
         "1.3.6.1.2.1.1.1.0",
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.0.5"},
         {"Agent answered out of order: 1.3.6.1.2.1.1.0.5", kEnd},
         false,
         false},
        {"a finished walk shows a late answer but asks no more",
         OpBrowseFinished,
         "1.3.6.1.2.1.1.1.0",
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.2.0"},
         {"show 1.3.6.1.2.1.1.2.0"},
         true,
         false},
        {"a finished walk past its bound finishes again",
         OpBrowseFinished,
         "1.3.6.1.2.1.1.7.0",
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.4.1.0"},
         {kEnd},
         true,
         false},

        // After an abort, and where nothing is read.
        {"a late answer after an abort is dropped",
         OpBrowseAborted,
         "1.3.6.1.2.1.1.2.0",
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.3.0"},
         {},
         false,
         false},
        {"a late noSuchName after an abort still finishes the walk",
         OpBrowseAborted,
         "1.3.6.1.2.1.1.2.0",
         kInterfaces,
         0,
         kResponse,
         SNMP_ERROR_NOSUCHNAME,
         {"1.3.6.1.2.1.1.3.0"},
         {kEnd},
         false,
         false},
        {"a response while not contacted is dropped",
         OpNotContacted,
         "",
         "",
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.3.0"},
         {},
         false,
         false},
        {"a time-out in any state is reported",
         OpNotContacted,
         "",
         "",
         SNMPAPI_TL_TIMEOUT,
         kResponse,
         0,
         {},
         {"TIMEOUT", "enter OpNotResponding"},
         false,
         false},

        // Traps.
        {"a trap during a walk leaves the walk alone",
         OpBrowsing,
         "1.3.6.1.2.1.1.1.0",
         kInterfaces,
         0,
         kV2Trap,
         0,
         {"1.3.6.1.2.1.1.3.0", "1.3.6.1.6.3.1.1.4.1.0", "1.3.6.1.2.1.1.5.0"},
         {"** TRAP START **", "Trap received from: 127.0.0.1", "show 1.3.6.1.2.1.1.3.0", "show 1.3.6.1.6.3.1.1.4.1.0",
          "show 1.3.6.1.2.1.1.5.0", "** TRAP END **"},
         false,
         false},
        // An inform is a notification like a v2 trap: never the walk's
        // answer, whatever its names, and shown between the markers.
        {"an inform during a walk is shown as a trap and leaves the walk alone",
         OpBrowsing,
         "1.3.6.1.4.1.64999.99.1.9.1.2.900",
         "1.3.6.1.4.1.64999.99.1.10",
         0,
         kInform,
         0,
         {"1.3.6.1.2.1.1.3.0", "1.3.6.1.6.3.1.1.4.1.0", "1.3.6.1.2.1.1.5.0"},
         {"** TRAP START **", "Trap received from: 127.0.0.1", "show 1.3.6.1.2.1.1.3.0", "show 1.3.6.1.6.3.1.1.4.1.0",
          "show 1.3.6.1.2.1.1.5.0", "** TRAP END **"},
         false,
         false},
        {"an inform once contacted has the trap markers",
         OpContacted,
         "1.3.6.1.2.1.1.3.0",
         "",
         0,
         kInform,
         0,
         {"1.3.6.1.2.1.1.3.0"},
         {"** TRAP START **", "Trap received from: 127.0.0.1", "show 1.3.6.1.2.1.1.3.0", "** TRAP END **"},
         false,
         false},
        {"a notification's error status noSuchName does not end the walk",
         OpBrowsing,
         "1.3.6.1.2.1.1.1.0",
         kInterfaces,
         0,
         kV2Trap,
         SNMP_ERROR_NOSUCHNAME,
         {"1.3.6.1.2.1.1.3.0"},
         {"** TRAP START **", "Trap received from: 127.0.0.1", "show 1.3.6.1.2.1.1.3.0", "** TRAP END **"},
         false,
         false},
        {"a report or any other PDU type is no answer",
         OpBrowsing,
         "1.3.6.1.2.1.1.1.0",
         kInterfaces,
         0,
         smiINT(0xA8), // a report
         SNMP_ERROR_NOSUCHNAME,
         {"1.3.6.1.2.1.1.3.0"},
         {},
         false,
         false},
        {"a request PDU arriving while contacting is no answer",
         OpContacting,
         "1.3.6.1.2.1.1.3",
         "",
         0,
         SNMP_PDU_GETNEXT,
         0,
         {"1.3.6.1.2.1.1.3.0"},
         {},
         false,
         false},
        {"a v1 trap once contacted, past any bound",
         OpContacted,
         "1.3.6.1.2.1.1.3.0",
         kInterfaces,
         0,
         kV1Trap,
         0,
         {"1.3.6.1.2.1.1.6.0"},
         {"** TRAP START **", "Trap received from: 127.0.0.1", "show 1.3.6.1.2.1.1.6.0", "** TRAP END **"},
         false,
         false},
        // GetBulk answers (SNMPv2c, SNMPv3): read as so many GetNext answers.
        {"a GetBulk answer inside the bound is shown whole, the walk goes on from its last name",
         OpBrowsing,
         kSystem,
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.3.0"},
         {"show 1.3.6.1.2.1.1.1.0", "show 1.3.6.1.2.1.1.2.0", "show 1.3.6.1.2.1.1.3.0"},
         true,
         true,
         {},
         2,
         "",
         true},
        {"a GetBulk answer across the bound shows what lies inside and ends unseen past it",
         OpBrowsing,
         "1.3.6.1.2.1.1.6.0",
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.7.0", "1.3.6.1.2.1.2.1.0", "1.3.6.1.2.1.2.2.1.1.1"},
         {"show 1.3.6.1.2.1.1.7.0", kEnd},
         true,
         false,
         {},
         1,
         "",
         true},
        {"endOfMibView ends a walk to the end where noSuchName would",
         OpBrowsing,
         "1.3.6.1.6.3.1",
         "",
         0,
         kResponse,
         0,
         {"1.3.6.1.6.3.15.1.1.1.0", "1.3.6.1.6.3.15.1.1.2.0", "1.3.6.1.6.3.15.1.1.2.0", "1.3.6.1.6.3.15.1.1.2.0"},
         {"show 1.3.6.1.6.3.15.1.1.1.0", kEnd},
         true,
         false,
         {kInt, kEndOfView, kEndOfView, kEndOfView},
         1,
         "",
         true},
        // An agent at the end of its view answers with the name it was
        // asked about: the end of the walk, not an answer out of order.
        {"endOfMibView under the name asked about ends a GetNext walk quietly",
         OpBrowsing,
         "1.3.6.1.6.3.15.1.1.2.0",
         "",
         0,
         kResponse,
         0,
         {"1.3.6.1.6.3.15.1.1.2.0"},
         {kEnd},
         true,
         false,
         {kEndOfView}},
        {"endOfMibView repeating the last name ends a GetBulk walk quietly",
         OpBrowsing,
         "1.3.6.1.6.3.15.1.1.1.0",
         "",
         0,
         kResponse,
         0,
         {"1.3.6.1.6.3.15.1.1.2.0", "1.3.6.1.6.3.15.1.1.2.0", "1.3.6.1.6.3.15.1.1.2.0"},
         {"show 1.3.6.1.6.3.15.1.1.2.0", kEnd},
         true,
         false,
         {kInt, kEndOfView, kEndOfView},
         1,
         "",
         true},
        {"noSuchInstance and noSuchObject end the walk unseen",
         OpBrowsing,
         kSystem,
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0"},
         {kEnd},
         true,
         false,
         {SNMP_SYNTAX_NOSUCHINSTANCE, SNMP_SYNTAX_NOSUCHOBJECT},
         0,
         "",
         true},
        {"endOfMibView to the contact ends it as noSuchName does",
         OpContacting,
         "1.3.6.1.2.1.1.3",
         "",
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.3"},
         {kEnd},
         true,
         false,
         {kEndOfView}},
        {"a GetBulk answer going backwards ends the walk after what came in order",
         OpBrowsing,
         kSystem,
         kInterfaces,
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0"},
         {"show 1.3.6.1.2.1.1.2.0", "Agent answered out of order: 1.3.6.1.2.1.1.1.0", kEnd},
         true,
         false,
         {},
         0,
         "",
         true},
        {"a GetBulk answer repeating a name ends the walk",
         OpBrowsing,
         kSystem,
         "",
         0,
         kResponse,
         0,
         {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.1.0"},
         {"show 1.3.6.1.2.1.1.1.0", "Agent answered out of order: 1.3.6.1.2.1.1.1.0", kEnd},
         true,
         false,
         {},
         0,
         "",
         true},
        {"a trap's exception values are shown like any value",
         OpContacted,
         "",
         "",
         0,
         kV2Trap,
         0,
         {"1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.9.0"},
         {"** TRAP START **", "Trap received from: 127.0.0.1", "show 1.3.6.1.2.1.1.3.0", "show 1.3.6.1.2.1.1.9.0",
          "** TRAP END **"},
         false,
         false,
         {kInt, SNMP_SYNTAX_NOSUCHOBJECT}},

        // SNMPv3 refusals and requests that could not be sent.
        {"a wrong authentication passphrase is named, not a time-out",
         OpContacting,
         "1.3.6.1.2.1.1.3",
         "",
         KXSNMP_ERR_USM_WRONG_DIGEST,
         kResponse,
         0,
         {},
         {"SNMPv3 error: wrong digest, check the authentication protocol and passphrase (usmStatsWrongDigests)",
          kNotResponding},
         false,
         false},
        {"an unknown user during a walk ends it as not responding",
         OpBrowsing,
         kSystem,
         kInterfaces,
         KXSNMP_ERR_USM_UNKNOWN_USER,
         kResponse,
         0,
         {},
         {"SNMPv3 error: unknown user name (usmStatsUnknownUserNames)", kNotResponding},
         false,
         false},
        {"SNMPv3 settings refused at sending carry the library's reason",
         OpContacting,
         "1.3.6.1.2.1.1.3",
         "",
         KXSNMP_ERR_USM_SETTINGS,
         kResponse,
         0,
         {},
         {"SNMPv3 error: the SNMPv3 settings cannot be used: passphrase shorter than 8 characters", kNotResponding},
         false,
         false,
         {},
         0,
         "passphrase shorter than 8 characters"},
        {"a request that could not be sent is named once",
         OpContacting,
         "1.3.6.1.2.1.1.3",
         "",
         SNMPAPI_ENTITY_INVALID,
         kResponse,
         0,
         {},
         {"no such host: nowhere.invalid", kNotResponding},
         false,
         false,
         {},
         0,
         "no such host: nowhere.invalid"},
        {"a library error of an answer without text stays silent",
         OpBrowsing,
         kSystem,
         kInterfaces,
         SNMPAPI_TL_UNDELIVERABLE,
         kResponse,
         0,
         {},
         {},
         false,
         false},
        {"an SNMPv2 error status to the contact is named and the contact fails",
         OpContacting,
         "1.3.6.1.2.1.1.3",
         "",
         0,
         kResponse,
         SNMP_ERROR_AUTHORIZATIONERROR,
         {"1.3.6.1.2.1.1.3"},
         {"Agent answered with error status authorizationError (16)", kNotResponding},
         false,
         false},
        {"an SNMPv2 error status ends a walk",
         OpBrowsing,
         kSystem,
         kInterfaces,
         0,
         kResponse,
         SNMP_ERROR_NOACCESS,
         {kSystem},
         {"Agent answered with error status noAccess (6)", kEnd},
         false,
         false},
        {"a trap while not contacted is not shown",
         OpNotContacted,
         "",
         "",
         0,
         kV1Trap,
         0,
         {"1.3.6.1.2.1.1.6.0"},
         {},
         false,
         false},
        {"a trap after a time-out is not shown",
         OpNotResponding,
         "",
         "",
         0,
         kV2Trap,
         0,
         {"1.3.6.1.2.1.1.5.0"},
         {},
         false,
         false},
        {"a trap after an abort is not shown",
         OpBrowseAborted,
         "",
         "",
         0,
         kV2Trap,
         0,
         {"1.3.6.1.2.1.1.5.0"},
         {},
         false,
         false},
    };
}

} // namespace

// Builds an answer from each row, passes it to Judge with the state, position and bound, and
// compares the returned step. The checks are EXPECT, so one failing row does not hide the others.
TEST(SessionRules, EachAnswerInEachState) {
    for (const Row &r : Rows()) {
        // Adds the row's label to a failure message; without it, the shared checks below would not
        // tell which row failed.
        SCOPED_TRACE(r.label);
        // The object identifiers passed to Judge hold a length and a pointer into these vectors,
        // so they must be named variables that live through the call, not temporaries.
        Ids position = Parse(r.position), end = Parse(r.end);
        // Owns the numbers of the binding names. It is filled completely before pointers into it
        // are taken, and must last until Words has read the names back through the answer.
        std::vector<Ids> names;
        for (const std::string &n : r.names) names.push_back(Parse(n));
        std::vector<AnswerBinding> bindings(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            bindings[i].Name = {static_cast<smiUINT32>(names[i].size()), names[i].data()};
            // A row lists syntaxes only as far as they matter, and bindings beyond the list become
            // INTEGER. The cast gives both branches the same type.
            bindings[i].Value.syntax = i < r.syntaxes.size() ? r.syntaxes[i] : smiUINT32(SNMP_SYNTAX_INT);
        }
        Answer answer;
        answer.Error = r.error;
        answer.PduType = r.type;
        answer.ErrorStatus = r.errorStatus;
        // Has to agree with the address in the "Trap received from" lines of the rows.
        answer.Sender = "127.0.0.1";
        answer.ErrorText = r.errorText;
        answer.Bulk = r.bulk;
        answer.Bindings = bindings;

        // All that the judgement depends on is passed in here, so the rows are independent of each
        // other and of their order. A row with "" gives a length of 0, and it is the length that
        // says there is no position or no bound.
        const Step step = Judge(answer, r.state, {static_cast<smiUINT32>(position.size()), position.data()},
                                {static_cast<smiUINT32>(end.size()), end.data()});
        EXPECT_EQ(Words(step, answer), r.expected);
        EXPECT_EQ(step.MovePosition, r.moves);
        // A row that leaves the position alone makes no statement about the index, so it is not
        // compared there.
        if (r.moves) {
            EXPECT_EQ(step.PositionIndex, r.positionIndex);
        }
        // GetBulk rows expect GetNext as well: the step says only that the walk goes on, not which
        // PDU will carry the request.
        EXPECT_EQ(step.Next, r.requests ? NextRequest::GetNext : NextRequest::None);
        // A step that sends never changes the state as well.
        if (r.requests) {
            for (const StepAction &a : step.Actions) EXPECT_NE(a.What, StepAction::Enter);
        }
    }
}

// Where a walk starts and where its bound lies, from the MIB tree.
TEST(SessionRules, WalkStartAndBoundFollowTheTree) {
    // The expected bounds come from the siblings in this module's tree, so without it the cases
    // below mean nothing and the test stops at once.
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    // The bound is the next sibling, or that of the parent where a node is the last child:
    // sysServices ends at 1.3.6.1.2.1.2, just as system does. A missing or unknown node starts at
    // 1.3.6.1.2.1.1.1 with no bound, even though toTheEnd is false.
    struct Case {
        const char *node; // nullptr: nothing selected
        bool toTheEnd;
        const char *start;
        const char *end; // "" none
    } cases[] = {
        {"system", false, "1.3.6.1.2.1.1", "1.3.6.1.2.1.2"},
        {"sysDescr", false, "1.3.6.1.2.1.1.1", "1.3.6.1.2.1.1.2"},
        // No sibling after sysServices: the parent's sibling bounds it.
        {"sysServices", false, "1.3.6.1.2.1.1.7", "1.3.6.1.2.1.2"},
        {"system", true, "1.3.6.1.2.1.1", ""},
        {nullptr, false, "1.3.6.1.2.1.1.1", ""},
        {"noSuchNodeAnywhere", false, "1.3.6.1.2.1.1.1", ""},
    };
    // One session serves all the cases, so each start must replace what the previous one left. The
    // walk of system to the end follows a bounded walk, and its empty bound shows that the old one
    // was cleared.
    AgentSession session;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.node ? c.node : "(none)") + (c.toTheEnd ? " to the end" : ""));
        session.StartWalk(c.node, c.toTheEnd);
        EXPECT_EQ(Dotted(session.Record().CurrentOid), c.start);
        EXPECT_EQ(Dotted(session.Record().EndOid), c.end);
        EXPECT_EQ(session.PositionText(), c.start);
    }
    // Comes after the walks on purpose of the check: the contact must set its own name whatever
    // was walked before. The name has no instance number, so a GetNext from it can be answered
    // with 1.3.6.1.2.1.1.3.0.
    session.StartContact();
    EXPECT_EQ(Dotted(session.Record().CurrentOid), "1.3.6.1.2.1.1.3");
    EXPECT_EQ(session.Record().EndOid.len, 0u);
    // Drops the loaded module again, so that tests running later in the same process do not find
    // its tree.
    nodelib::UnloadAll();
}

// The record keeps at most 80 bytes of an address and never splits a
// character; a position too long for the status text says so.
TEST(SessionRules, AddressesAndPositionText) {
    AgentSession session;
    // The text before the nines is 10 bytes long and 110 bytes go in, so 70 of the 100 nines
    // remain within the limit of 80.
    session.SetAgentAddress("127.0.0.1:" + std::string(100, '9'));
    EXPECT_EQ(std::string(session.Record().AgentAddress), "127.0.0.1:" + std::string(70, '9'));
    // With 79 letters in front, the two bytes of the next character are the 80th and the 81st. A
    // cut at 80 would leave half a character, so both bytes go and 79 remain.
    std::string wide(79, 'a');
    wide += "\xC3\xA9"; // a two-byte character across the 80th byte
    session.SetManagerAddress(wide);
    EXPECT_EQ(std::string(session.Record().ManagerAddress), std::string(79, 'a'));
    session.SetCommunity("s3cret");
    // The community is kept as a length and a pointer, so the test checks the length first and
    // then reads exactly that many bytes, without counting on a closing zero.
    EXPECT_EQ(session.Record().Community.len, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(session.Record().Community.ptr), 6), "s3cret");

    std::string longName = "1.3.6.1.2.1.1.1.0";
    // Each round adds 11 characters, so the 17 at the start grow to 457, while the name has only
    // 49 numbers. It is the text that becomes too long, not the object identifier.
    for (int i = 0; i < 40; ++i) longName += ".4294967295";
    // Writes straight into the session's record, because the point is how PositionText deals with
    // a long position and not how one arises. If the conversion failed, the check below would
    // judge some other position.
    ASSERT_TRUE(SnmpStrToOid(longName.c_str(), &session.Record().CurrentOid));
    EXPECT_EQ(session.PositionText(), "*** TOO LARGE ***");
}

// Every SNMPv3 refusal has a line of its own that names it; any other code
// has none.
TEST(SessionRules, EachUsmFailureHasItsOwnLine) {
    std::vector<std::string> seen;
    // Relies on the refusal codes being consecutive from the first to the last named here. A code
    // added between them is checked without further work; one added after the last needs a new
    // upper end, and the check of the code just past it changes too.
    for (uint32_t code = KXSNMP_ERR_USM_UNKNOWN_USER; code <= KXSNMP_ERR_USM_SETTINGS; ++code) {
        const std::string text = UsmFailureText(code);
        // With a start position of 0, rfind can match only at the very beginning, so this tests
        // the prefix and does not search the rest of the text.
        EXPECT_EQ(text.rfind("SNMPv3 error: ", 0), 0u) << code;
        // Comparing with all earlier texts covers each pair once, so two codes that share a line
        // are found wherever they stand in the range.
        for (const std::string &other : seen) EXPECT_NE(text, other);
        seen.push_back(text);
    }
    // An empty text means "not an SNMPv3 refusal". A time-out has its own line, "TIMEOUT", in the
    // rows of the first test.
    EXPECT_EQ(UsmFailureText(SNMPAPI_TL_TIMEOUT), "");
    EXPECT_EQ(UsmFailureText(KXSNMP_ERR_USM_SETTINGS + 1), "");
}

// The names of versions, levels and protocols as the Options page, the
// settings and the command line take them.
TEST(SessionRules, ProtocolNames) {
    // Each case brings its own parser, which works because the four share one signature. The cases
    // show that capitals do not matter and that the hyphen may be missing, as in "AES192". Short
    // names have a fixed meaning: "SHA" is the same as "SHA1", and "AES" is the 128-bit variant.
    // "SHA-3" and "3DES" are refused although they contain a known name.
    struct Case {
        std::optional<smiUINT32> (*parse)(std::string_view);
        const char *text;
        // Empty for a text that must be refused. That keeps a refusal apart from a real value such
        // as the one for "none", which is a valid answer.
        std::optional<smiUINT32> expected;
    } cases[] = {
        {ParseVersion, "1", KXSNMP_VERSION_1},
        {ParseVersion, "2c", KXSNMP_VERSION_2C},
        {ParseVersion, "2", KXSNMP_VERSION_2C},
        {ParseVersion, "v2c", KXSNMP_VERSION_2C},
        {ParseVersion, "3", KXSNMP_VERSION_3},
        {ParseVersion, "4", std::nullopt},
        {ParseVersion, "", std::nullopt},
        {ParseLevel, "authPriv", KXSNMP_AUTH_PRIV},
        {ParseLevel, "AUTHNOPRIV", KXSNMP_AUTH_NOPRIV},
        {ParseLevel, "noAuthNoPriv", KXSNMP_NOAUTH_NOPRIV},
        {ParseLevel, "priv", std::nullopt},
        {ParseAuth, "SHA-256", KXSNMP_AUTH_SHA256},
        {ParseAuth, "sha512", KXSNMP_AUTH_SHA512},
        {ParseAuth, "SHA", KXSNMP_AUTH_SHA},
        {ParseAuth, "SHA1", KXSNMP_AUTH_SHA},
        {ParseAuth, "md5", KXSNMP_AUTH_MD5},
        {ParseAuth, "none", KXSNMP_AUTH_NONE},
        {ParseAuth, "SHA-3", std::nullopt},
        {ParsePriv, "AES", KXSNMP_PRIV_AES128},
        {ParsePriv, "aes-256", KXSNMP_PRIV_AES256},
        {ParsePriv, "AES192", KXSNMP_PRIV_AES192},
        {ParsePriv, "DES", KXSNMP_PRIV_DES},
        {ParsePriv, "3DES", std::nullopt},
    };
    // Two empty optionals compare equal, so refused texts need no branch of their own. The text is
    // added to the message because the cases share this one check.
    for (const Case &c : cases) EXPECT_EQ(c.parse(c.text), c.expected) << c.text;
    // Every name shown parses back to its value.
    for (smiUINT32 v : AllVersions()) EXPECT_EQ(ParseVersion(VersionName(v)), v);
    // A value added to one of these lists needs a name that its parser accepts; otherwise the
    // parser returns an empty optional here and the check fails.
    for (smiUINT32 v : AllLevels()) EXPECT_EQ(ParseLevel(LevelName(v)), v);
    for (smiUINT32 v : AllAuth()) EXPECT_EQ(ParseAuth(AuthName(v)), v);
    for (smiUINT32 v : AllPriv()) EXPECT_EQ(ParsePriv(PrivName(v)), v);
}

// A walk from a dotted OID covers exactly that subtree.
TEST(SessionRules, WalkFromAnOidIsBoundedByItsSubtree) {
    AgentSession session;
    // A text that is no object identifier is reported by the return value, so callers have to look
    // at it before going on with the walk.
    EXPECT_FALSE(session.StartWalkAt("not.an.oid", false));
    // This test loads no module: the bound has to come from the numbers alone, unlike StartWalk,
    // which looks up a node.
    ASSERT_TRUE(session.StartWalkAt("1.3.6.1.2.1.2", false));
    EXPECT_EQ(session.PositionText(), "1.3.6.1.2.1.2");
    // The second case has the largest 32-bit number at its end and must still lie inside. The last
    // one shows that numbers are compared, not text: "1.3.6.1.2.1.20" begins with the characters
    // of the start name, but its seventh number is 20 and not 2.
    struct Case {
        const char *name;
        bool shown;
    } cases[] = {{"1.3.6.1.2.1.2.1.0", true},
                 {"1.3.6.1.2.1.2.2.1.10.4294967295", true},
                 {"1.3.6.1.2.1.3.1.1.1", false},
                 {"1.3.6.1.2.1.20", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is judged from the start of the subtree, so the order of the cases does not
        // matter and each name lies after the one asked about.
        Ids position = Parse("1.3.6.1.2.1.2"), name = Parse(c.name);
        std::vector<AnswerBinding> bindings(1);
        bindings[0].Name = {static_cast<smiUINT32>(name.size()), name.data()};
        bindings[0].Value.syntax = SNMP_SYNTAX_INT;
        Answer answer;
        // Only the bindings are set. The other members keep their defaults, which must therefore
        // stand for a response without an error, or no name would be shown.
        answer.Bindings = bindings;
        // The bound is taken from the session and not written out, so this checks StartWalkAt and
        // Judge together: what the one stores has to mean to the other exactly the subtree.
        const Step step = Judge(answer, OpBrowsing, {static_cast<smiUINT32>(position.size()), position.data()},
                                session.Record().EndOid);
        // A name outside must produce the end and nothing else, so it is also checked that the
        // name is not shown first.
        EXPECT_EQ(Words(step, answer),
                  c.shown ? std::vector<std::string>{"show " + std::string(c.name)} : std::vector<std::string>{kEnd});
    }
    // The same start with the second argument true must clear the bound left by the earlier call;
    // otherwise a walk to the end would stop at the subtree.
    ASSERT_TRUE(session.StartWalkAt("1.3.6.1.2.1.2", true));
    EXPECT_EQ(session.Record().EndOid.len, 0u);
}
