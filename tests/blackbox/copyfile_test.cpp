// The copyFile command: a move of one file onto another, byte for byte.
#include "sandbox_host.h"

#include <algorithm>

namespace {

class CopyFile : public ClientHost {
  protected:
    RunResult move(std::string const& sSource, std::string const& sDest) {
        return run({"copyFile", "2"}, sSource + "\n" + sDest + "\n");
    }
};

TEST_F(CopyFile, MovesEveryByte) {
    std::string sAllBytes;
    for (int i = 0; i < 256; ++i)
        sAllBytes += static_cast<char>(i);
    std::string const contents[] = {"", sAllBytes, std::string(3, '\xff'),
                                    std::string(200000, '\0') + "end"};
    for (std::string const& sContent : contents) {
        writeFile("/tmp/src", sContent);
        RunResult r = move("/tmp/src", "/var/dst");
        EXPECT_EQ(r.sOut, "Success\n");
        EXPECT_EQ(r.iStatus, 1);
        EXPECT_EQ(readFile("/var/dst"), sContent) << sContent.size() << " bytes";
        EXPECT_FALSE(fileExists("/tmp/src"));
        EXPECT_EQ(fileMode("/var/dst"), 0644u) << "a new file gets the default mode";
        ASSERT_EQ(shell("rm /var/dst"), 0);
    }
    EXPECT_TRUE(logged("copyFile - Success"));
}

TEST_F(CopyFile, OverwritesALongerDestinationWholeAndKeepsItsMode) {
    writeFile("/tmp/src", "short");
    writeFile("/etc/dst", std::string(5000, 'o'), 0600);
    RunResult r = move("/tmp/src", "/etc/dst");
    EXPECT_EQ(r.iStatus, 1);
    EXPECT_EQ(readFile("/etc/dst"), "short");
    EXPECT_EQ(fileMode("/etc/dst"), 0600u);
}

TEST_F(CopyFile, MissingSourceFailsAndCreatesNothing) {
    RunResult r = move("/tmp/nosuch", "/tmp/dst");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_FALSE(fileExists("/tmp/dst"));
    EXPECT_TRUE(logged("ERROR: Failed to open /tmp/nosuch - No such file or directory"));
    EXPECT_TRUE(logged("copyFile - Failed"));
}

TEST_F(CopyFile, UnopenableDestinationFailsAndKeepsTheSource) {
    writeFile("/tmp/src", "keep me");
    RunResult r = move("/tmp/src", "/tmp/nodir/dst");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_EQ(readFile("/tmp/src"), "keep me");
    EXPECT_TRUE(
        logged("ERROR: Failed to open /tmp/src or /tmp/nodir/dst - No such file or directory"));
}

TEST_F(CopyFile, SameFileUnderAnyNameKeepsItsContent) {
    writeFile("/tmp/src", "precious");
    ASSERT_EQ(shell("ln /tmp/src /tmp/hardlink && ln -s /tmp/src /tmp/symlink"), 0);
    for (char const* sDest : {"/tmp/src", "/tmp/hardlink", "/tmp/symlink", "/tmp/../tmp/src"}) {
        RunResult r = move("/tmp/src", sDest);
        EXPECT_EQ(r.sOut, "Failed\n") << sDest;
        EXPECT_EQ(r.iStatus, 0) << sDest;
        EXPECT_EQ(readFile("/tmp/src"), "precious") << sDest;
    }
    EXPECT_TRUE(logged("ERROR: Failed to copy /tmp/src to /tmp/hardlink - they are the same file"));
}

TEST_F(CopyFile, FullDiskFailsAndKeepsTheSource) {
    ASSERT_EQ(shell("mkdir /tmp/full && mount -n -t tmpfs -o size=64k tmpfs /tmp/full"), 0);
    std::string const sContent(300000, 'x');
    writeFile("/tmp/src", sContent);
    RunResult r = move("/tmp/src", "/tmp/full/dst");
    EXPECT_EQ(r.sOut, "Failed\n");
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_EQ(readFile("/tmp/src"), sContent);
    EXPECT_TRUE(
        logged("ERROR: Failed to copy /tmp/src to /tmp/full/dst - No space left on device"));
    EXPECT_TRUE(logged("copyFile - Failed"));
}

} // namespace
