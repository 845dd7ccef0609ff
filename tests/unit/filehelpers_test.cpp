// copyOwnerMode: the owner and mode a copy gets; copyAllData: every byte, whichever way it copies.
#include "base/filehelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PrivateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char sTemplate[] = "/tmp/vlx-unit-XXXXXX";
        ASSERT_NE(mkdtemp(sTemplate), nullptr);
        sDir = sTemplate;
        sFile = sDir + "/file";
        int fd = open(sFile.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void TearDown() override {
        unlink(sFile.c_str());
        rmdir(sDir.c_str());
    }
    std::string sDir, sFile;
};

// copyOwnerMode: what a copy gets, for each kind of destination the name held before.
TEST(CopyOwnerMode, ExistingSingleRegularFileKeepsItsOwnAnythingElseIsReplaced) {
    struct Case {
        char const* sWhat;
        mode_t iSourceMode;
        mode_t iDestMode; // 0: no destination
        nlink_t iDestLinks;
        FileOwnerMode expected;
    } const cases[] = {
        {"new, private", S_IFREG | 0600, 0, 0, {7, 8, 0600}},
        {"new, plain", S_IFREG | 0644, 0, 0, {7, 8, 0644}},
        {"new, executable", S_IFREG | 0750, 0, 0, {7, 8, 0750}},
        {"new, group and world write dropped", S_IFREG | 0666, 0, 0, {7, 8, 0644}},
        {"new, set-id and sticky bits dropped", S_IFREG | 07777, 0, 0, {7, 8, 0755}},
        {"existing regular file", S_IFREG | 0644, S_IFREG | 0640, 1, {12, 34, 0640}},
        {"existing, all its bits", S_IFREG | 0600, S_IFREG | 02775, 1, {12, 34, 02775}},
        {"a second name of another file", S_IFREG | 0600, S_IFREG | 04755, 2, {7, 8, 0600}},
        {"a link", S_IFREG | 0640, S_IFLNK | 0777, 1, {7, 8, 0640}},
        {"a FIFO", S_IFREG | 0644, S_IFIFO | 0666, 1, {7, 8, 0644}},
        {"a directory", S_IFREG | 0644, S_IFDIR | 0777, 2, {7, 8, 0644}},
    };
    for (Case const& c : cases) {
        struct stat stSource = {}, stDest = {};
        stSource.st_mode = c.iSourceMode;
        stSource.st_nlink = 1;
        stSource.st_uid = 56;
        stSource.st_gid = 78;
        stDest.st_mode = c.iDestMode;
        stDest.st_nlink = c.iDestLinks;
        stDest.st_uid = 12;
        stDest.st_gid = 34;
        FileOwnerMode got = copyOwnerMode(stSource, c.iDestMode != 0 ? &stDest : nullptr, 7, 8);
        EXPECT_EQ(got.iUid, c.expected.iUid) << c.sWhat;
        EXPECT_EQ(got.iGid, c.expected.iGid) << c.sWhat;
        EXPECT_EQ(got.iMode, c.expected.iMode) << c.sWhat;
    }
}

TEST_F(PrivateFile, CopyAllDataCopiesTheWholeFileTheKernelsWayOrOurs) {
    // More than one chunk of the read-and-write way, an odd size, the source's position mid-file:
    // the copy is the whole file from its first byte. A destination opened for appending takes
    // no kernel copy, so the second copy goes the other way.
    std::string sData;
    for (int i = 0; sData.size() < 3 * 1024 * 1024 + 7; ++i)
        sData += std::to_string(i) + (i % 97 == 0 ? "\n" : " ");
    int fdSource = open(sFile.c_str(), O_RDWR | O_TRUNC);
    ASSERT_GE(fdSource, 0);
    ASSERT_TRUE(writeAll(fdSource, sData.data(), sData.size()));
    ASSERT_EQ(lseek(fdSource, 1000, SEEK_SET), 1000);
    std::string sCopy = sDir + "/copy";
    for (int iFlags : {O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND}) {
        int fdCopy = open(sCopy.c_str(), iFlags, 0600);
        ASSERT_GE(fdCopy, 0);
        EXPECT_TRUE(copyAllData(fdSource, fdCopy));
        close(fdCopy);
        std::string sRead(sData.size() + 1, '\0');
        int fdRead = open(sCopy.c_str(), O_RDONLY);
        ASSERT_GE(fdRead, 0);
        ssize_t iRead = 0, n;
        while ((n = read(fdRead, &sRead[iRead], sRead.size() - iRead)) > 0)
            iRead += n;
        close(fdRead);
        sRead.resize(static_cast<std::size_t>(iRead));
        EXPECT_TRUE(sRead == sData) << "flags " << iFlags << ", " << iRead << " bytes";
    }
    close(fdSource);
    unlink(sCopy.c_str());
}

} // namespace
