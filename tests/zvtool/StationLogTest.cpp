#include "StationLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Failure.h"

namespace zvtool {
namespace {

TEST(UtcTimestamp, IsTheCalendarTimeWithMilliseconds) {
    struct Case {
        int64_t millis;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400123, "2000-02-29T00:00:00.123Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},
        // 2100 is no leap year: February 28 is followed by March 1.
        {4107542400000 - 1, "2100-02-28T23:59:59.999Z"},
        {4107542400000, "2100-03-01T00:00:00.000Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UtcTimestamp(std::chrono::system_clock::time_point(
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::milliseconds(c.millis)))),
                  c.text);
    }
}

std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A log that a station keeps for months: created when missing, and what was there
// before stays.
TEST(StationLog, AppendsWithoutTruncating) {
    const std::string path = testing::TempDir() + "zvtool-station-log-test.jsonl";
    std::remove(path.c_str());
    CheckLogWritable(path);
    EXPECT_EQ(Contents(path), "");
    EXPECT_EQ(AppendLogLine(path, "{\"port\":1}"), "");
    CheckLogWritable(path);
    EXPECT_EQ(AppendLogLine(path, "{\"port\":2}"), "");
    EXPECT_EQ(Contents(path), "{\"port\":1}\n{\"port\":2}\n");
    std::remove(path.c_str());
}

TEST(StationLog, ALogThatCannotBeWrittenIsAFileError) {
    const std::string path = testing::TempDir() + "no-such-directory/station.log";
    EXPECT_NE(AppendLogLine(path, "{}"), "");
    try {
        CheckLogWritable(path);
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.exitCode(), ExitCode::File);
        EXPECT_NE(std::string(failure.what()).find(path), std::string::npos) << failure.what();
    }
}

// A FIFO would block the open, or take the line and lose it; either way, refused at once.
TEST(StationLog, WhatIsNotARegularFileIsRefused) {
    const std::string path = testing::TempDir();
    EXPECT_EQ(AppendLogLine(path, "{}"), "not a regular file");
    EXPECT_THROW(CheckLogWritable(path), Failure);
}

} // namespace
} // namespace zvtool
