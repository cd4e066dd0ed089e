// The link owner that the simulator's COM links and the relay's host link share.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "SymbolicLink.h"

namespace zvcommon {
namespace {

namespace fs = std::filesystem;

class SymbolicLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/zvtool-link-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string root_;
};

TEST_F(SymbolicLinkTest, ReplacesWhatIsThereAndRemovesItsOwnLink) {
    const std::string path = root_ + "/com5";
    // The temporary stream closes with this statement, so PointTo meets a finished regular file.
    std::ofstream(path) << "a stale file";
    {
        SymbolicLink link(path);
        link.PointTo("/dev/pts/a");
        EXPECT_EQ(SymbolicLink::Target(path), "/dev/pts/a");
        link.PointTo("/dev/pts/b");
        EXPECT_EQ(SymbolicLink::Target(path), "/dev/pts/b");
    }
    // symlink_status does not follow the link: a leftover link to a missing target would otherwise
    // pass as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 0)
        << "no temporary name is left behind";
}

TEST_F(SymbolicLinkTest, LeavesALinkThatAnotherOwnerTookOver) {
    const std::string path = root_ + "/com6";
    {
        SymbolicLink first(path);
        first.PointTo("/dev/pts/a");
        SymbolicLink second(path);
        second.PointTo("/dev/pts/b");
        // The path now leads to the second owner's target, so the first owner's Remove must leave
        // it; the second's destructor then clears it.
        first.Remove();
        EXPECT_EQ(SymbolicLink::Target(path), "/dev/pts/b");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST_F(SymbolicLinkTest, ReportsALinkThatCannotBeMade) {
    SymbolicLink link(root_ + "/missing/com7");
    EXPECT_THROW(link.PointTo("/dev/pts/a"), std::system_error);
    // Remove after a failed PointTo must do no harm, and Target gives an empty text where no link
    // exists.
    link.Remove();
    EXPECT_EQ(SymbolicLink::Target(root_ + "/missing/com7"), "");
}

} // namespace
} // namespace zvcommon
