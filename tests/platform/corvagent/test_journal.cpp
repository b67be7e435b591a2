// The state journal on its own: replay, repair of a damaged tail, compaction
// and the lock against a second agent.
#include "journal.h"
#include "wire.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

std::vector<std::string> Open(cva::Journal &j, const std::string &path, size_t *dropped = nullptr,
                              std::string *error = nullptr) {
    std::vector<std::string> seen;
    std::string err;
    size_t d = 0;
    bool ok = j.open(
        path, [&](const std::string &r) { seen.push_back(r); }, err, d);
    if (dropped) *dropped = d;
    if (error) *error = ok ? "" : err;
    return seen;
}

TEST(Journal, RecordsComeBackInOrder) {
    testsupport::TempDir dir;
    std::string path = dir.file("state");
    {
        cva::Journal j;
        EXPECT_TRUE(Open(j, path).empty());
        std::string err;
        j.append("one");
        j.append(std::string(100000, 'x'));
        j.append("");
        ASSERT_TRUE(j.flush(err)) << err;
        j.append("never flushed");
    }
    cva::Journal j;
    EXPECT_EQ(Open(j, path), (std::vector<std::string>{"one", std::string(100000, 'x'), ""}));
}

TEST(Journal, DamagedTailIsCutAndLaterRecordsSurvive) {
    struct Case {
        const char *name;
        std::string tail;
    };
    const Case cases[] = {
        {"half a header", std::string("\x05\x00", 2)},
        {"payload cut short", std::string("\x05\x00\x00\x00\x00\x00\x00\x00"
                                          "ab",
                                          10)},
        {"checksum wrong", std::string("\x02\x00\x00\x00\x01\x02\x03\x04"
                                       "ab",
                                       10)},
        {"absurd length", std::string("\xff\xff\xff\xff\x00\x00\x00\x00", 8)},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        testsupport::TempDir dir;
        std::string path = dir.file("state"), err;
        {
            cva::Journal j;
            Open(j, path);
            j.append("kept");
            ASSERT_TRUE(j.flush(err));
        }
        std::ofstream(path, std::ios::app | std::ios::binary) << tc.tail;
        size_t dropped = 0;
        {
            cva::Journal j;
            EXPECT_EQ(Open(j, path, &dropped), std::vector<std::string>{"kept"});
            EXPECT_EQ(dropped, tc.tail.size());
            j.append("next");
            ASSERT_TRUE(j.flush(err));
        }
        cva::Journal j;
        EXPECT_EQ(Open(j, path, &dropped), (std::vector<std::string>{"kept", "next"}));
        EXPECT_EQ(dropped, 0u);
    }
}

TEST(Journal, CompactionRewritesTheFileFromTheLiveState) {
    testsupport::TempDir dir;
    std::string path = dir.file("state"), err;
    {
        cva::Journal j;
        Open(j, path);
        for (int i = 0; i < 1000; ++i) j.append("change " + std::to_string(i));
        ASSERT_TRUE(j.flush(err));
        size_t before = j.size();
        ASSERT_TRUE(j.compact(
            [](const auto &out) {
                out("live A");
                out("live B");
            },
            err))
            << err;
        EXPECT_LT(j.size(), before);
        j.append("after");
        ASSERT_TRUE(j.flush(err));
    }
    cva::Journal j;
    EXPECT_EQ(Open(j, path), (std::vector<std::string>{"live A", "live B", "after"}));
    EXPECT_FALSE(std::ifstream(path + ".tmp").good());
}

TEST(Journal, RefusesSecondOwnerAndForeignFiles) {
    testsupport::TempDir dir;
    std::string path = dir.file("state"), error;
    cva::Journal first, second;
    Open(first, path);
    Open(second, path, nullptr, &error);
    EXPECT_NE(error.find("in use by another agent"), std::string::npos) << error;

    std::string foreign = dir.file("notes.txt");
    testsupport::WriteFile(foreign, "shopping list\n");
    cva::Journal third;
    Open(third, foreign, nullptr, &error);
    EXPECT_NE(error.find("is not a corvagentd state file"), std::string::npos) << error;
    EXPECT_EQ(testsupport::ReadFile(foreign), "shopping list\n"); // left as it was
}

} // namespace
