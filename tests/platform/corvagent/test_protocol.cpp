// The control protocol's records without sockets, the agent's side of the
// version check, and the client library against agents of other versions.
#include "AgentTestUtil.h"
#include "protocol.h"
#include "server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

using namespace cva;

namespace {

// Ties a request to the reply type it names itself, so a sample with the reply of another
// operation does not compile.
template <class Req>
struct Sample {
    Req req;
    typename Req::Reply reply;
};

// Only declared and never defined: it is used inside decltype to turn the list of request types
// into a tuple of samples, and no call ever runs.
template <class... Req>
std::tuple<Sample<Req>...> SamplesOf(std::tuple<Req...> *);
// One sample per operation: the tuple cannot be built with one missing.
using Samples = decltype(SamplesOf(static_cast<Requests *>(nullptr)));

Value Octets(const std::string &s) {
    Value v;
    v.syntax = SNMP_SYNTAX_OCTETS;
    v.bytes = s;
    return v;
}

// The order has to follow the Requests tuple, since each initializer is matched by position. The
// values are picked to be awkward: a 64-bit counter, a string with a zero byte inside (hence its
// explicit length), an empty Null value, and rows of differing syntaxes.
Samples MakeSamples() {
    const Oid entry{1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1};
    Value counter64;
    counter64.syntax = SNMP_SYNTAX_CNTR64;
    // Uses the upper 32 bits as well, so a value cut to 32 bits on the way would not compare
    // equal.
    counter64.num = 0x123456789ABCDEF0ull;
    Value objectId;
    objectId.syntax = SNMP_SYNTAX_OID;
    // 4294967295 is the largest sub-identifier, 2^32 - 1; a signed or narrower type on the way
    // would spoil it.
    objectId.setObjectId({1, 3, 6, 4294967295u});
    return Samples{
        {HelloReq{kProtocolMagic, kProtocolVersion, "client name", 4242}, {7}},
        {EnumModulesReq{2}, {"KESTRIX-KXBEEP-MIB", 2}},
        {EnumClientsReq{0}, {5, 100, 101, 1700000000, "quorra", "/usr/bin/quorra"}},
        {FindEntryReq{entry}, {3}},
        {FindInstanceReq{3, {17}}, {9}},
        {AddInstanceReq{entry, {17, 4}}, {3, 9}},
        {SetStateReq{3, 9, CVA_INSTANCE_ENABLED}, {}},
        {RemoveInstanceReq{3, 9}, {}},
        {EnumInstancesReq{1, 3}, {9, 5, 1700000000, 8, 3, entry, {17}}},
        {GetDataHandleReq{{1, 3, 6, 1, 2, 1, 1, 5}}, {1}},
        {GetDataReq{1}, {{1, 3, 6, 1, 2, 1, 1, 5, 0}, Octets(std::string("na\0me", 5))}},
        {SetDataReq{1, counter64}, {}},
        {GetRowsReq{3, {17}, 256}, RowsReply{{{4, agenttest::Cat(entry, {1, 17}), counter64},
                                              {5, agenttest::Cat(entry, {2, 17}), objectId},
                                              {6, agenttest::Cat(entry, {3, 17}), Value{SNMP_SYNTAX_NULL, 0, {}}}}}},
        {SendNotificationReq{{1, 3, 6, 1, 4, 1, 64999, 99, 0, 1},
                             {{{1, 3, 6, 1, 4, 1, 64999, 99, 1, 4, 0}, counter64}, {{1, 3, 6, 1}, objectId}}},
         {2}},
    };
}

// The record's fields as they go on the wire, without op byte or frame.
template <class R>
std::string FieldBytes(const R &rec) {
    Writer w;
    EncodeFields(w, rec);
    return w.data();
}

// True only when the bytes hold the record exactly. ExpectRoundTrip relies on this for its last
// check, where one byte is left over.
template <class R>
bool Decodes(const std::string &bytes, R &out) {
    Reader r(bytes);
    return DecodeFields(r, out);
}

// Encoded, the record decodes equal; cut short by any number of bytes or
// followed by one more, it is refused.
template <class R>
void ExpectRoundTrip(const R &rec) {
    const std::string bytes = FieldBytes(rec);
    R back{};
    ASSERT_TRUE(Decodes(bytes, back));
    EXPECT_TRUE(back == rec);
    // Tries every shorter length, so a cut inside a number, inside a string and between two fields
    // are all covered. A record that encodes to no bytes skips the loop, and only the extra byte
    // below is tested.
    for (size_t n = 0; n < bytes.size(); ++n) {
        R cut{};
        EXPECT_FALSE(Decodes(bytes.substr(0, n), cut)) << "cut to " << n << " of " << bytes.size() << " bytes";
    }
    R longer{};
    EXPECT_FALSE(Decodes(bytes + 'x', longer));
}

// Keeps the length the frame claims apart from the bytes that really follow it, so that callers
// can compare the two.
struct Frame {
    uint32_t length = 0;
    std::string payload;
};

// Checks nothing itself. With fewer than four bytes substr throws, so an unexpectedly empty answer
// fails the test instead of passing unnoticed.
Frame Unframe(const std::string &bytes) {
    Reader r(bytes);
    Frame f;
    f.length = r.u32();
    f.payload = bytes.substr(4);
    return f;
}

TEST(Protocol, EveryOperationsRecordsRoundTrip) {
    std::apply(
        [](const auto &...sample) {
            // A generic lambda, because every sample has a different type. An ASSERT that fails
            // returns from this lambda only, so the remaining operations are still checked.
            auto check = [](const auto &s) {
                using Req = std::remove_cvref_t<decltype(s.req)>;
                SCOPED_TRACE("operation " + std::to_string(int(Req::kOp)));
                ExpectRoundTrip(s.req);
                ExpectRoundTrip(s.reply);

                // The request frame: its length, the operation, the fields.
                Frame f = Unframe(RequestFrame(s.req));
                EXPECT_EQ(f.length, f.payload.size());
                ASSERT_FALSE(f.payload.empty());
                // The cast matters where char is signed: a byte of 0x80 or more would otherwise
                // compare as a negative number.
                EXPECT_EQ(uint8_t(f.payload[0]), Req::kOp);
                EXPECT_EQ(f.payload.substr(1), FieldBytes(s.req));

                // The reply frame: the operation with the reply bit, CVA_OK,
                // the fields.
                f = Unframe(ReplyFrame(Req::kOp, s.reply));
                EXPECT_EQ(f.length, f.payload.size());
                // The reads follow the wire order: one byte for the operation, four for the
                // status, then the fields. A good reply's payload is thus five bytes longer than
                // its fields.
                Reader r(f.payload);
                EXPECT_EQ(r.u8(), Req::kOp | kReplyBit);
                EXPECT_EQ(r.u32(), uint32_t(CVA_OK));
                typename Req::Reply back{};
                ASSERT_TRUE(DecodeFields(r, back));
                EXPECT_TRUE(back == s.reply);
            };
            (check(sample), ...);
        },
        MakeSamples());
}

// Encoding accepts these records as they are; refusing them is the decoder's work, which protects
// each side from whatever its peer sends. The lengths are one above their limits, to catch a
// comparison that is off by one.
TEST(Protocol, FieldsOverTheirLimitsAndImpossibleValuesAreRefused) {
    HelloReq longName;
    longName.name.assign(kMaxName + 1, 'n');
    ClientReply longExe;
    longExe.exe.assign(kMaxPath + 1, 'e');
    FindEntryReq longOid{Oid(kMaxOidLen + 1, 1)};
    SetDataReq bigValue{1, Octets(std::string(kMaxBytes + 1, 'v'))};
    SetDataReq unknownSyntax{1, {}};
    unknownSyntax.value.syntax = 0x33;

    // Only the result of decoding counts here. The same record is decoded into again at the end of
    // the test, where the name has been shortened to exactly its limit.
    HelloReq h;
    EXPECT_FALSE(Decodes(FieldBytes(longName), h));
    ClientReply c;
    EXPECT_FALSE(Decodes(FieldBytes(longExe), c));
    FindEntryReq e;
    EXPECT_FALSE(Decodes(FieldBytes(longOid), e));
    SetDataReq s;
    EXPECT_FALSE(Decodes(FieldBytes(bigValue), s));
    EXPECT_FALSE(Decodes(FieldBytes(unknownSyntax), s));
    // The agent never hands out handle 0.
    HandleReply handle;
    EXPECT_FALSE(Decodes(FieldBytes(HandleReply{0}), handle));
    AddInstanceReply added;
    // The entry handle 3 is good and only the instance handle is 0, so each handle in a reply has
    // to be checked on its own.
    EXPECT_FALSE(Decodes(FieldBytes(AddInstanceReply{3, 0}), added));
    HelloReply hello;
    EXPECT_FALSE(Decodes(FieldBytes(HelloReply{0}), hello));

    // Exactly at the limits is fine.
    longName.name.pop_back();
    EXPECT_TRUE(Decodes(FieldBytes(longName), h));
    longOid.entry.pop_back();
    EXPECT_TRUE(Decodes(FieldBytes(longOid), e));
}

// A Server without sockets, fed the bytes of one pretend client.
struct FedAgent {
    Server server;
    FedAgent() { server.initStore({"descr", "contact", "name", "location"}); }
    // Returns the bytes the agent would send back. An empty string means it has nothing to say,
    // either because the frame is still incomplete or because the connection has been closed.
    std::string feed(const std::string &bytes) { return server.feed(bytes); }
};

struct ErrorReply {
    uint8_t op = 0;
    uint32_t status = 0;
    std::string text;
    bool wellFormed = false;
};

// Reads one error reply the way every client version reads it.
ErrorReply ReadError(const std::string &bytes) {
    Reader r(bytes);
    ErrorReply e;
    // Length, operation, status, text: this layout has to stay the same in every version, because
    // a client of another version must still be able to read why it was refused.
    uint32_t len = r.u32();
    e.op = r.u8();
    e.status = r.u32();
    e.text = r.str(kMaxText);
    // Nothing may be missing or left over, and the length must count everything after its own four
    // bytes.
    e.wellFormed = r.done() && len == bytes.size() - 4;
    return e;
}

// Only the version differs from a normal hello; the magic keeps its default, so the agent still
// recognises the layout and can name the version.
std::string HelloOf(uint32_t version) {
    HelloReq hello;
    hello.name = "test";
    hello.version = version;
    return RequestFrame(hello);
}

TEST(Protocol, AgentFramesOutsideTheLimitsAreRefusedAndSplitFramesWait) {
    // The nearest values outside the accepted range of 1 to kMaxFrame.
    for (uint32_t length : {0u, kMaxFrame + 1}) {
        SCOPED_TRACE(length);
        // A new agent for each length, since the error ends the connection.
        FedAgent agent;
        Writer w;
        w.u32(length);
        // Only 16 bytes follow, far fewer than the larger length promises. The error must come
        // from the length alone, without waiting for the rest of the frame.
        ErrorReply e = ReadError(agent.feed(w.data() + std::string(16, 'x')));
        EXPECT_TRUE(e.wellFormed);
        EXPECT_EQ(e.status, uint32_t(CVA_ERR_PROTOCOL));
        EXPECT_EQ(agent.feed(HelloOf(kProtocolVersion)), "") << "the connection is closed";
    }
    FedAgent agent;
    const std::string hello = HelloOf(kProtocolVersion);
    // Seven bytes are the whole length field and three bytes of the payload. The agent must keep
    // them and stay silent, then answer once the remainder completes the frame.
    EXPECT_EQ(agent.feed(hello.substr(0, 7)), "");
    Frame f = Unframe(agent.feed(hello.substr(7)));
    Reader r(f.payload);
    EXPECT_EQ(r.u8(), OpHello | kReplyBit);
    EXPECT_EQ(r.u32(), uint32_t(CVA_OK));
    HelloReply reply;
    EXPECT_TRUE(DecodeFields(r, reply));
}

TEST(Protocol, AgentAnswersAHelloOfAnotherVersionWithAClearError) {
    // The first release's hello: the name, then the thread id.
    Writer first;
    // Built by hand because HelloReq can only produce the present layout, which has the magic and
    // the version in front of the name.
    first.u8(OpHello);
    first.str("old client");
    first.u32(1234);
    // Has the hello's operation byte but fits neither layout, so the agent cannot tell a version
    // and reports a protocol error instead of a mismatch.
    Writer garbage;
    garbage.u8(OpHello);
    garbage.u32(5000);
    garbage.str("x");
    struct Case {
        const char *name;
        std::string bytes;
        uint32_t status;
        // The comma after the number keeps "version 1," from matching a text about version 12. An
        // empty string skips the checks on the text.
        std::string speaks; // in the text
    } cases[] = {
        {"first release", first.frame(), CVA_ERR_VERSION_MISMATCH, "version 1,"},
        {"later version", HelloOf(kProtocolVersion + 1), CVA_ERR_VERSION_MISMATCH,
         "version " + std::to_string(kProtocolVersion + 1) + ","},
        {"neither", garbage.frame(), CVA_ERR_PROTOCOL, ""},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        FedAgent agent;
        ErrorReply e = ReadError(agent.feed(tc.bytes));
        EXPECT_TRUE(e.wellFormed);
        // Even a hello that could not be read is answered as a hello, so the client can match the
        // refusal to its request.
        EXPECT_EQ(e.op, OpHello | kReplyBit);
        EXPECT_EQ(e.status, tc.status);
        if (!tc.speaks.empty()) {
            EXPECT_NE(e.text.find("Version mismatch"), std::string::npos) << e.text;
            EXPECT_NE(e.text.find(tc.speaks), std::string::npos) << e.text;
            EXPECT_NE(e.text.find("corvagentd version " + std::to_string(kProtocolVersion)), std::string::npos)
                << e.text;
        }
        // A correct hello afterwards gets no answer: the client has to connect again.
        EXPECT_EQ(agent.feed(HelloOf(kProtocolVersion)), "") << "the connection is closed";
    }
}

// A pretend agent on a Unix socket that answers the first frame it gets
// with one fixed reply and closes.
class OneReplyAgent {
public:
    // Binds and listens before the thread starts, so a client can connect as soon as the
    // constructor returns; the kernel holds the connection until accept is reached. The thread
    // also finds fd_ already set and needs no lock.
    explicit OneReplyAgent(const std::string &path, std::string reply) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is left out of the copy, so the path always ends in
        // a zero byte.
        strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr *>(&un), sizeof un) == 0 && listen(fd_, 1) == 0;
        thread_ = std::thread([this, reply = std::move(reply)] {
            int c = accept(fd_, nullptr, nullptr);
            // Reached when the destructor shuts the socket down before any client has come.
            if (c < 0) return;
            char buf[1024];
            // The request is read but not looked at, as the answer is fixed. With an empty reply
            // nothing is sent, and the client just sees the connection close after its hello.
            recv(c, buf, sizeof buf, 0);
            // If the client has already gone, MSG_NOSIGNAL turns the SIGPIPE that would kill the
            // whole test program into an ordinary error.
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(c);
        });
    }
    ~OneReplyAgent() {
        // The order matters. Shutdown wakes a thread still blocked in accept, without which join
        // would wait forever; the descriptor is closed only after the thread has finished with it;
        // and removing the path lets the next case bind there again.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        unlink(path_.c_str());
    }
    bool bound() const { return bound_; }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::thread thread_;
};

TEST(Protocol, ClientReportsAnAgentOfAnotherVersionAsAVersionMismatch) {
    testsupport::TempDir dir;
    const std::string path = dir.file("other.sock");
    struct Case {
        const char *name;
        std::string reply;
        std::string text;
    } cases[] = {
        // The first release's agent cannot read the versioned hello.
        {"first release", ErrorFrame(OpHello, CVA_ERR_PROTOCOL, "Malformed request"),
         "Version mismatch: the agent at " + path + " does not speak control protocol version " +
             std::to_string(kProtocolVersion)},
        // Later agents say so themselves; their text is passed on.
        {"later version", ErrorFrame(OpHello, CVA_ERR_VERSION_MISMATCH, "Version mismatch: from the agent"),
         "Version mismatch: from the agent"},
    };
    // Points the client library at the pretend agent. It is unset at the end so that later tests
    // in the same process do not inherit the path.
    setenv(CORVAGENT_SOCKET_ENV, path.c_str(), 1);
    ASSERT_NE(CvaInitialize(), 0u);
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Lives for one round of the loop; its destructor frees the path for the next case.
        OneReplyAgent agent(path, tc.reply);
        ASSERT_TRUE(agent.bound());
        EXPECT_EQ(CvaConnect("test", 0, 0, 0), 0u);
        // Both cases end in the same code although the first reply carries CVA_ERR_PROTOCOL: the
        // client has to read that answer to its hello as the sign of an older agent.
        EXPECT_EQ(CvaGetLastError(), CVA_ERR_VERSION_MISMATCH);
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and the message may go on after it.
        EXPECT_EQ(agenttest::LastErrorText().rfind(tc.text, 0), 0u) << agenttest::LastErrorText();
    }
    CvaCleanup();
    unsetenv(CORVAGENT_SOCKET_ENV);
}

TEST(Protocol, ClientSaysWhatIsWrongWithThePeer) {
    testsupport::TempDir dir;
    const std::string path = dir.file("peer.sock");
    // What stands at the path: nothing, a plain file, a socket that is bound but not listening, or
    // a program that accepts and sends the case's reply.
    enum Peer { Nothing, File, Stale, Answers };
    struct Case {
        const char *name;
        Peer peer;
        std::string reply;
        int code;
        std::string text;
    } cases[] = {
        {"nothing there", Nothing, "", CVA_ERR_NO_AGENT, "No agent is running at " + path},
        {"a file", File, "", CVA_ERR_NO_AGENT, "No agent is running at " + path + ": it is not a socket"},
        {"a socket nobody listens on", Stale, "", CVA_ERR_NO_AGENT,
         "No agent is running at " + path + ": the socket is left over from one that stopped"},
        {"accepts and closes", Answers, "", CVA_ERR_CONNECTION_LOST,
         "The program at " + path +
             " closed the connection without answering the registration; it is not a corvagentd ready to serve"},
        {"answers garbage", Answers, "HTTP/1.1 400 Bad Request\r\n\r\n", CVA_ERR_PROTOCOL,
         "The program at " + path + " does not answer in the agent's control protocol; it is not a corvagentd"},
        {"answers another operation", Answers, ReplyFrame(OpEnumModules, ModuleReply{"M", 1}), CVA_ERR_PROTOCOL,
         "The program at " + path + " does not answer in the agent's control protocol; it is not a corvagentd"},
        {"agent refuses with a reason", Answers,
         ErrorFrame(0, CVA_ERR_AGENT_REFUSED, "The agent refused the connection: it is busy"), CVA_ERR_AGENT_REFUSED,
         "The agent refused the connection: it is busy"},
    };
    setenv(CORVAGENT_SOCKET_ENV, path.c_str(), 1);
    ASSERT_NE(CvaInitialize(), 0u);
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Clears what the previous case left. The plain file and the stale socket are not removed
        // by their own cases, and bind fails on a path that exists.
        unlink(path.c_str());
        std::unique_ptr<OneReplyAgent> agent;
        int stale = -1;
        if (tc.peer == File) testsupport::WriteFile(path, "x");
        if (tc.peer == Stale) {
            // Bound but never put into listen, so connecting is refused just as it is on the
            // socket file of a stopped agent.
            stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un un{};
            un.sun_family = AF_UNIX;
            strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
            ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&un), sizeof un), 0);
        }
        if (tc.peer == Answers) {
            agent = std::make_unique<OneReplyAgent>(path, tc.reply);
            ASSERT_TRUE(agent->bound());
        }
        EXPECT_EQ(CvaConnect("test", 0, 0, 0), 0u);
        EXPECT_EQ(CvaGetLastError(), tc.code);
        // The whole text is compared, not just its start, because telling these situations apart
        // is the purpose of the messages.
        EXPECT_EQ(agenttest::LastErrorText(), tc.text);
        if (stale >= 0) close(stale);
    }
    CvaCleanup();
    unsetenv(CORVAGENT_SOCKET_ENV);
}

} // namespace
