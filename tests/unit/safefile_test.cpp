// The file layer: opening without following a link, walking a path under the rule for links,
// reading only regular files, replacing a file whole with its attributes, removing by name only
// what the name still holds, and clearing what a stopped replacement left. In temporary
// directories; the cases that need a directory chain only root can change use one below the
// build tree and skip, saying why, where it is not such a chain.
#include "base/filehelpers.h"
#include "base/safefile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

std::string readAll(int fd) {
    std::string sText;
    char sBuf[256];
    ssize_t n;
    while ((n = read(fd, sBuf, sizeof sBuf)) > 0)
        sText.append(sBuf, static_cast<std::size_t>(n));
    return sText;
}

class SafeFile : public ::testing::Test {
  protected:
    void SetUp() override { m_sDir = makeDir("/tmp"); }
    void TearDown() override {
        for (std::string const& sDir : m_made)
            (void)!system(("rm -rf '" + sDir + "'").c_str());
    }
    std::string makeDir(std::string const& sBelow) {
        std::string sTemplate = sBelow + "/safefile.XXXXXX";
        if (mkdtemp(sTemplate.data()) == nullptr)
            return "";
        m_made.push_back(sTemplate);
        return sTemplate;
    }
    std::string path(char const* sName) const { return m_sDir + "/" + sName; }
    static void writeFile(std::string const& sPath, char const* sText, mode_t iMode = 0644) {
        int fd = open(sPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, iMode);
        ASSERT_GE(fd, 0) << sPath;
        ASSERT_TRUE(writeAll(fd, sText, strlen(sText)));
        ASSERT_EQ(close(fd), 0);
    }
    // The names in the directory, "." and ".." left out.
    std::set<std::string> names() const {
        std::set<std::string> result;
        DIR* pDir = opendir(m_sDir.c_str());
        while (struct dirent* pEntry = pDir ? readdir(pDir) : nullptr)
            if (strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0)
                result.insert(pEntry->d_name);
        if (pDir)
            closedir(pDir);
        return result;
    }
    std::string m_sDir;
    std::vector<std::string> m_made;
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

TEST_F(SafeFile, RootOnlyIsRootsAndWritableByNoOneElse) {
    struct Case {
        uid_t iUid;
        mode_t iMode;
        bool bRootOnly;
    } const cases[] = {
        {0, S_IFDIR | 0755, true},  {0, S_IFDIR | 0775, false}, {0, S_IFDIR | 01777, false},
        {0, S_IFDIR | 0757, false}, {1, S_IFDIR | 0755, false}, {0, S_IFREG | 0644, true},
        {0, S_IFLNK | 0777, true},  {7, S_IFLNK | 0777, false}, {0, S_IFDIR | 0700, true},
    };
    for (Case const& c : cases) {
        struct stat st = {};
        st.st_uid = c.iUid;
        st.st_mode = c.iMode;
        EXPECT_EQ(isRootOnly(st), c.bRootOnly) << c.iUid << " " << std::oct << c.iMode;
    }
}

// Links in a directory chain that others can change (here: below sticky, world-writable /tmp)
// are never followed, wherever they stand in the path.
TEST_F(SafeFile, LinksBelowADirectoryOthersCanWriteAreRefused) {
    ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
    writeFile(path("real/file"), "content");
    ASSERT_EQ(symlink("real", path("dirlink").c_str()), 0);
    ASSERT_EQ(symlink("real/file", path("filelink").c_str()), 0);
    struct Case {
        char const* sName;
        int iErrno;
    } const cases[] = {{"real/file", 0},
                       {"dirlink/file", ELOOP},
                       {"filelink", ELOOP},
                       {"real/missing", ENOENT},
                       {"real/file/below", ENOTDIR}};
    for (Case const& c : cases) {
        errno = 0;
        FdHandle pFd = openPath(path(c.sName).c_str(), O_RDONLY);
        EXPECT_EQ(static_cast<bool>(pFd), c.iErrno == 0) << c.sName;
        EXPECT_EQ(errno, c.iErrno) << c.sName;
        char const* sLast = nullptr;
        errno = 0;
        FdHandle pParent = openParentDirectory(path(c.sName).c_str(), &sLast);
        bool bParentRefused = std::string(c.sName).find("dirlink/") == 0;
        EXPECT_EQ(static_cast<bool>(pParent), !bParentRefused && c.iErrno != ENOTDIR) << c.sName;
    }
}

// Links that only root could have made or changed are followed, to a directory or to the file
// itself, relative or absolute; one that another user owns, or that lies in a directory someone
// else can write, is refused. Needs a directory chain from "/" that only root can change.
TEST_F(SafeFile, LinksOnlyRootCouldChangeAreFollowed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root makes links and directories owned by root";
    std::string sRoot = makeDir(VLX_UNIT_SCRATCH);
    ASSERT_FALSE(sRoot.empty());
    ASSERT_EQ(chmod(sRoot.c_str(), 0755), 0);
    for (std::string sUp = sRoot; !sUp.empty(); sUp.erase(sUp.rfind('/'))) {
        struct stat st;
        ASSERT_EQ(stat(sUp.c_str(), &st), 0);
        if (!isRootOnly(st))
            GTEST_SKIP() << sUp << " can be changed by others than root: no trusted chain here";
    }
    auto at = [&](char const* sName) { return sRoot + "/" + sName; };
    ASSERT_EQ(mkdir(at("real").c_str(), 0755), 0);
    writeFile(at("real/file"), "content");
    ASSERT_EQ(mkdir(at("open").c_str(), 0777), 0);
    ASSERT_EQ(chmod(at("open").c_str(), 0777), 0);
    ASSERT_EQ(symlink("real", at("rel").c_str()), 0);
    ASSERT_EQ(symlink(at("real").c_str(), at("abs").c_str()), 0);
    ASSERT_EQ(symlink("file", at("real/filelink").c_str()), 0);
    ASSERT_EQ(symlink("../rel/filelink", at("real/chain").c_str()), 0);
    ASSERT_EQ(symlink("../real", at("open/link").c_str()), 0);
    ASSERT_EQ(symlink("real", at("foreign").c_str()), 0);
    ASSERT_EQ(lchown(at("foreign").c_str(), 12345, 12345), 0);
    ASSERT_EQ(symlink("loop", at("loop").c_str()), 0);
    struct Case {
        char const* sName;
        int iErrno;
    } const cases[] = {
        {"rel/file", 0},  {"abs/file", 0},           {"real/filelink", 0},
        {"abs/chain", 0}, {"open/link/file", ELOOP}, {"foreign/file", ELOOP},
        {"loop", ELOOP},  {"rel/missing", ENOENT},
    };
    for (Case const& c : cases) {
        errno = 0;
        FdHandle pFd = openPath(at(c.sName).c_str(), O_RDONLY);
        EXPECT_EQ(errno, c.iErrno) << c.sName;
        ASSERT_EQ(static_cast<bool>(pFd), c.iErrno == 0) << c.sName;
        if (pFd) {
            EXPECT_EQ(readAll(fdOf(pFd)), "content") << c.sName;
        }
    }
}

TEST_F(SafeFile, ReadsOnlyARegularFileWithOneNameAndThenBlocks) {
    writeFile(path("file"), "text");
    writeFile(path("linked"), "text");
    ASSERT_EQ(link(path("linked").c_str(), path("second").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/zero", path("zero").c_str()), 0);
    struct Case {
        char const* sName;
        int iErrno;
    } const cases[] = {{"file", 0},     {"linked", EINVAL}, {"fifo", EINVAL},
                       {"dir", EINVAL}, {"zero", ELOOP},    {"missing", ENOENT}};
    FdHandle pDir = openNoFollow(AT_FDCWD, m_sDir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(pDir);
    for (Case const& c : cases) {
        for (bool bAt : {false, true}) {
            errno = 0;
            FdHandle pFd = bAt ? openForReadingAt(fdOf(pDir), c.sName, path(c.sName).c_str())
                               : openForReading(path(c.sName).c_str());
            EXPECT_EQ(errno, c.iErrno) << c.sName << (bAt ? " at" : "");
            ASSERT_EQ(static_cast<bool>(pFd), c.iErrno == 0) << c.sName;
            if (!pFd)
                continue;
            EXPECT_EQ(fcntl(fdOf(pFd), F_GETFL) & O_NONBLOCK, 0) << c.sName;
            EXPECT_EQ(readAll(fdOf(pFd)), "text");
        }
    }
}

// The binary form of an access ACL (as setfacl stores it): owner rw, user 4321 r, group r,
// mask r, others none.
std::string accessAcl() {
    struct Entry {
        uint16_t iTag, iPerm;
        uint32_t iId;
    } const entries[] = {{0x01, 6, 0xffffffff},
                         {0x02, 4, 4321},
                         {0x04, 4, 0xffffffff},
                         {0x10, 4, 0xffffffff},
                         {0x20, 0, 0xffffffff}};
    uint32_t iVersion = 2;
    std::string sAcl(reinterpret_cast<char const*>(&iVersion), sizeof iVersion);
    sAcl.append(reinterpret_cast<char const*>(entries), sizeof entries);
    return sAcl;
}

std::string attribute(std::string const& sPath, char const* sName) {
    char sValue[256];
    ssize_t n = lgetxattr(sPath.c_str(), sName, sValue, sizeof sValue);
    if (n >= 0)
        return std::string(sValue, static_cast<std::size_t>(n));
    // Appended, not "<" + text: GCC 12 at -O3 warns of a false overlap in that operator+.
    std::string sError("<");
    sError.append(strerror(errno)).append(">");
    return sError;
}

// A replaced file has the new content under its name, and the old one's owner, mode, ACL and
// extended attributes; nothing else is left in the directory, and the temporary file was never
// more readable than 0600.
TEST_F(SafeFile, ReplacementKeepsOwnerModeAclAndAttributes) {
    std::string const sTarget = path("target");
    writeFile(sTarget, "old content\n", 0640);
    if (setxattr(sTarget.c_str(), "user.origin", "kept", 4, 0) != 0)
        GTEST_SKIP() << m_sDir << " holds no user.* attributes: " << strerror(errno);
    std::string const sAcl = accessAcl();
    ASSERT_EQ(setxattr(sTarget.c_str(), "system.posix_acl_access", sAcl.data(), sAcl.size(), 0), 0)
        << strerror(errno);
    bool const bRoot = geteuid() == 0;
    if (bRoot) {
        ASSERT_EQ(chown(sTarget.c_str(), 1234, 5678), 0);
    }
    struct stat stBefore;
    ASSERT_EQ(stat(sTarget.c_str(), &stBefore), 0);
    std::string const sAclBefore = attribute(sTarget, "system.posix_acl_access");

    FdHandle pDir = openNoFollow(AT_FDCWD, m_sDir.c_str(), O_RDONLY | O_DIRECTORY);
    FdHandle pOld = openNoFollow(AT_FDCWD, sTarget.c_str(), O_RDONLY);
    ASSERT_TRUE(pDir && pOld);
    ReplacementHandle pNew = startReplacement(fdOf(pDir));
    ASSERT_TRUE(pNew);
    struct stat stTemp;
    ASSERT_EQ(fstat(fdOf(pNew->pFile), &stTemp), 0);
    EXPECT_EQ(stTemp.st_mode & 07777, 0600u);
    ASSERT_TRUE(writeAll(fdOf(pNew->pFile), "new content\n", 12));
    ASSERT_TRUE(carryOverAttributes(fdOf(pOld), fdOf(pNew->pFile)));
    ASSERT_TRUE(placeReplacement(std::move(pNew), "target", sTarget.c_str()));

    FdHandle pNow = openNoFollow(AT_FDCWD, sTarget.c_str(), O_RDONLY);
    ASSERT_TRUE(pNow);
    EXPECT_EQ(readAll(fdOf(pNow)), "new content\n");
    struct stat stAfter;
    ASSERT_EQ(stat(sTarget.c_str(), &stAfter), 0);
    EXPECT_NE(stAfter.st_ino, stBefore.st_ino);
    EXPECT_EQ(stAfter.st_mode, stBefore.st_mode);
    EXPECT_EQ(stAfter.st_uid, stBefore.st_uid);
    EXPECT_EQ(stAfter.st_gid, stBefore.st_gid);
    EXPECT_EQ(attribute(sTarget, "user.origin"), "kept");
    EXPECT_EQ(attribute(sTarget, "system.posix_acl_access"), sAclBefore);
    EXPECT_EQ(names(), std::set<std::string>{"target"});
}

// A replacement dropped before it is placed leaves the directory as it was; one placed over a
// link replaces the link and leaves what it pointed at alone.
TEST_F(SafeFile, DroppedReplacementLeavesNothingPlacedOneReplacesALink) {
    writeFile(path("elsewhere"), "untouched");
    ASSERT_EQ(symlink("elsewhere", path("target").c_str()), 0);
    FdHandle pDir = openNoFollow(AT_FDCWD, m_sDir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(pDir);
    {
        ReplacementHandle pDropped = startReplacement(fdOf(pDir));
        ASSERT_TRUE(pDropped);
        ASSERT_TRUE(writeAll(fdOf(pDropped->pFile), "half", 4));
    }
    EXPECT_EQ((std::set<std::string>{"elsewhere", "target"}), names());
    ReplacementHandle pNew = startReplacement(fdOf(pDir));
    ASSERT_TRUE(pNew);
    ASSERT_TRUE(writeAll(fdOf(pNew->pFile), "whole", 5));
    ASSERT_TRUE(placeReplacement(std::move(pNew), "target", path("target").c_str()));
    struct stat st;
    ASSERT_EQ(lstat(path("target").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    FdHandle pElsewhere = openNoFollow(AT_FDCWD, path("elsewhere").c_str(), O_RDONLY);
    ASSERT_TRUE(pElsewhere);
    EXPECT_EQ(readAll(fdOf(pElsewhere)), "untouched");
    EXPECT_EQ((std::set<std::string>{"elsewhere", "target"}), names());
}

// Leftovers of a stopped replacement go; a temporary file a running replacement holds stays, and
// so does anything else under such a name that is no regular file of ours.
TEST_F(SafeFile, LeftoverCopiesAreRemovedHeldOnesAndOthersStay) {
    writeFile(path(".vlxcopy.Ab12Cd"), "stopped");
    writeFile(path(".vlxcopy.Held00"), "running");
    writeFile(path("vlx.sys"), "kept");
    ASSERT_EQ(mkdir(path(".vlxcopy.dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink("vlx.sys", path(".vlxcopy.link").c_str()), 0);
    ASSERT_EQ(mkfifo(path(".vlxcopy.fifo").c_str(), 0600), 0);
    int fdHeld = open(path(".vlxcopy.Held00").c_str(), O_RDONLY);
    ASSERT_GE(fdHeld, 0);
    ASSERT_EQ(flock(fdHeld, LOCK_EX), 0);
    FdHandle pDir = openNoFollow(AT_FDCWD, m_sDir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(pDir);
    removeLeftoverCopies(fdOf(pDir));
    EXPECT_EQ(names(), (std::set<std::string>{".vlxcopy.Held00", ".vlxcopy.dir", ".vlxcopy.fifo",
                                              ".vlxcopy.link", "vlx.sys"}));
    close(fdHeld);
    removeLeftoverCopies(fdOf(pDir));
    EXPECT_EQ(names(),
              (std::set<std::string>{".vlxcopy.dir", ".vlxcopy.fifo", ".vlxcopy.link", "vlx.sys"}));
}

// A name is removed only while it holds the file that was checked.
TEST_F(SafeFile, RemoveNameOnlyWhileItHoldsTheCheckedFile) {
    writeFile(path("checked"), "a");
    writeFile(path("other"), "b");
    struct stat st;
    ASSERT_EQ(lstat(path("checked").c_str(), &st), 0);
    FdHandle pDir = openNoFollow(AT_FDCWD, m_sDir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(pDir);
    ASSERT_EQ(rename(path("other").c_str(), path("checked").c_str()), 0); // swapped meanwhile
    errno = 0;
    EXPECT_FALSE(removeName(fdOf(pDir), "checked", st));
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(names(), std::set<std::string>{"checked"});
    ASSERT_EQ(lstat(path("checked").c_str(), &st), 0);
    EXPECT_TRUE(removeName(fdOf(pDir), "checked", st));
    EXPECT_TRUE(names().empty());
}

// The mode goes to the file the path names; a link below /tmp is not followed and what it points
// at keeps its mode.
TEST_F(SafeFile, ChangeModeAtPathSetsTheModeOfTheFileItself) {
    writeFile(path("file"), "", 0600);
    for (mode_t iMode : {0644u, 0440u, 0775u, 04755u, 0660u}) {
        EXPECT_EQ(changeModeAtPath(path("file").c_str(), iMode), 0) << std::oct << iMode;
        struct stat st;
        ASSERT_EQ(stat(path("file").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, iMode);
    }
    EXPECT_EQ(changeModeAtPath(path("missing").c_str(), 0644), -1);
    ASSERT_EQ(symlink("file", path("link").c_str()), 0);
    EXPECT_EQ(changeModeAtPath(path("link").c_str(), 0666), -1);
    struct stat st;
    ASSERT_EQ(stat(path("file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

} // namespace
