// The MIB library drives net-snmp's MIB parser on the caller's thread in the
// same process; requests and traps must work, silently, whichever of the two
// starts first.
#include "KxTestUtil.h"
#include "TestSupport.h"
#include "kxwsnmp.h"
#include "nodelib.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

using namespace kxtest;

namespace {

// Runs the MIB library and the SNMP library in one process, in either starting order, and checks
// that both work and write nothing to stderr. SetUp points descriptor 2 at a file, the test
// alternates module loads with GetNext requests, and stderrText puts the descriptor back and reads
// the file. It must come last in a test, since output after it is no longer captured.
class KxWithNodelib : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(snmpd.start("public"));
        // Set before any Tmx call, since net-snmp's parser takes its MIB directories from the
        // environment.
        setenv("MIBDIRS", (testsupport::SourceDir() + "/mibs").c_str(), 1);
        errPath = dir.file("stderr.txt");
        // Text already buffered belongs to the old stderr and must leave before the descriptor
        // changes.
        fflush(stderr);
        saved = dup(2);
        int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    void TearDown() override {
        SnmpCleanup();
        // Needed for a test that stops at a failed assertion before reaching stderrText.
        restoreStderr();
    }
    void restoreStderr() {
        // Both stderrText and TearDown come here; saved is -1 after the first restore, which makes
        // the second call do nothing.
        if (saved < 0) return;
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }
    void getNextSysUpTime() {
        Peer p;
        ASSERT_TRUE(p.open(notes, "127.0.0.1:" + std::to_string(snmpd.port), "public"));
        ASSERT_TRUE(p.send(SNMP_PDU_GETNEXT, "1.3.6.1.2.1.1.3", 1));
        std::optional<Note> n = notes.wait(5000);
        ASSERT_TRUE(n.has_value());
        ASSERT_EQ(n->wParam, 0u);
        std::optional<Received> r = Receive(p.session);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->vbs.size(), 1u);
        EXPECT_EQ(r->vbs[0].name, "1.3.6.1.2.1.1.3.0");
        SnmpClose(p.session);
    }
    void loadAndCheck(const char *module, const char *node) {
        EXPECT_NE(TmxLoadModule(module), 0u) << module;
        EXPECT_NE(TmxMapStrToNode(node), 0u) << node;
    }
    std::string stderrText() {
        // Restoring first flushes pending output into the file, so the read sees all of it.
        restoreStderr();
        return testsupport::ReadFile(errPath);
    }

    testsupport::Snmpd snmpd;
    testsupport::TempDir dir;
    std::string errPath;
    int saved = -1;
    Notes notes;
};

TEST_F(KxWithNodelib, MibLibraryFirst) {
    loadAndCheck("RFC1213-MIB", "sysUpTime");
    ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
    getNextSysUpTime();
    loadAndCheck("SNMPv2-MIB", "snmpTrapOID");
    getNextSysUpTime();
    EXPECT_EQ(TmxLoadModule("NO-SUCH-MIB"), 0u); // its complaint goes nowhere near stderr
    EXPECT_EQ(stderrText(), "");
}

TEST_F(KxWithNodelib, WinSnmpLibraryFirst) {
    ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
    getNextSysUpTime();
    loadAndCheck("RFC1213-MIB", "sysUpTime");
    getNextSysUpTime();
    EXPECT_EQ(TmxLoadModule("NO-SUCH-MIB"), 0u);
    getNextSysUpTime();
    EXPECT_EQ(stderrText(), "");
}

} // namespace
