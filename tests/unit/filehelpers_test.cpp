// doChmod: the octal mode text as strtol reads it, applied to a file of a private directory.
#include "base/filehelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class DoChmod : public ::testing::Test {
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
    mode_t mode() {
        struct stat st;
        return stat(sFile.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    std::string sDir, sFile;
};

TEST_F(DoChmod, ModeTextIsReadAsOctal) {
    struct Case {
        char const* sMode;
        mode_t iExpected;
    } const cases[] = {
        {"0644", 0644}, {"644", 0644},  {"0440", 0440}, {"0775", 0775},
        {"0660", 0660}, {"0664", 0664}, {"0648", 064},  {"4755", 04755},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(doChmod(c.sMode, sFile.c_str()), 0) << c.sMode;
        EXPECT_EQ(mode(), c.iExpected) << c.sMode;
    }
}

TEST_F(DoChmod, MissingFileGivesMinusOne) {
    EXPECT_EQ(doChmod("0644", (sDir + "/missing").c_str()), -1);
}

} // namespace
