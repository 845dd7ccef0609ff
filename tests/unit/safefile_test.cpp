// Opening without following a link, and telling what was opened: in a temporary directory.
#include "base/safefile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SafeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char sTemplate[] = "/tmp/safefile.XXXXXX";
        ASSERT_NE(mkdtemp(sTemplate), nullptr);
        m_sDir = sTemplate;
    }
    void TearDown() override { (void)!system(("rm -rf " + m_sDir).c_str()); }
    std::string path(char const* sName) const { return m_sDir + "/" + sName; }
    std::string m_sDir;
};

TEST_F(SafeFile, OpensOnlyWhatIsThereAndTellsItsKind) {
    ASSERT_EQ(close(open(path("file").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(symlink(path("file").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(link(path("file").c_str(), path("second").c_str()), 0);
    ASSERT_EQ(close(open(path("alone").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);

    char const* sName = nullptr;
    std::string const sAlone = path("alone");
    FdHandle pDir = openParentDirectory(sAlone.c_str(), &sName);
    ASSERT_TRUE(pDir);
    EXPECT_STREQ(sName, "alone");

    struct Case {
        char const* sName;
        int iErrno;   // of the open; 0 when it opens
        bool bSingle; // a regular file with one name
    } const cases[] = {
        {"alone", 0, true},     {"file", 0, false}, // "second" is its other name
        {"link", ELOOP, false}, {"fifo", 0, false}, {"dir", 0, false}, {"missing", ENOENT, false},
    };
    for (Case const& c : cases) {
        errno = 0;
        FdHandle pFd = openNoFollow(fdOf(pDir), c.sName, O_RDONLY | O_NONBLOCK);
        EXPECT_EQ(static_cast<bool>(pFd), c.iErrno == 0) << c.sName;
        if (!pFd) {
            EXPECT_EQ(errno, c.iErrno) << c.sName;
            continue;
        }
        EXPECT_EQ(isSingleRegularFile(fdOf(pFd), c.sName), c.bSingle) << c.sName;
    }
    EXPECT_STREQ(openErrorText(ELOOP), "a symbolic link, not followed");
}

} // namespace
