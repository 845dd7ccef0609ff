#include "base/filehelpers.h"

#include "base/log.h"
#include "base/safefile.h"
#include "base/textformat.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr int kTemporaryTries = 100;
constexpr std::size_t kRandomLength = 6;

// Why the opened source is not copied, or nullptr. A second name may be one that someone who can
// write the source's directory gave to a file they cannot read: its copy would go to the
// destination's readers (the service account, when it is given the copy).
char const* sourceRefusal(struct stat const& st) {
    if (S_ISDIR(st.st_mode))
        return "the source is a directory, not a regular file";
    if (S_ISFIFO(st.st_mode))
        return "the source is a FIFO, not a regular file";
    if (!S_ISREG(st.st_mode))
        return "the source is not a regular file";
    if (st.st_nlink != 1)
        return "the source has more than one name (a hard link), refused";
    return nullptr;
}

// True when the existing destination stDest was left by another user in a directory that others
// can write (world-writable, or sticky and group-writable, as /tmp): its owner and mode, which a
// copy keeps, are then that user's choice. The kernel refuses root such an open with
// protected_regular; this holds whatever the host's setting.
bool plantedByAnotherUser(int fdDir, struct stat const& stDest) {
    struct stat stDir;
    if (fstat(fdDir, &stDir) != 0)
        return true; // unknown: do not keep an owner that may not be ours
    bool bOthersWrite = (stDir.st_mode & S_IWOTH) != 0 ||
                        ((stDir.st_mode & S_ISVTX) != 0 && (stDir.st_mode & S_IWGRP) != 0);
    return bOthersWrite && stDest.st_uid != geteuid() && stDest.st_uid != stDir.st_uid;
}

// Creates a new file ".vlxcopy.<6 random letters and digits>" in the directory, mode 0600, never
// through a name that exists; the name goes to sName. Empty with errno set on failure.
FdHandle createTemporary(int fdDir, char* sName, std::size_t iSize) {
    static char const kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int iTry = 0; iTry < kTemporaryTries; ++iTry) {
        unsigned char sRandom[kRandomLength];
        if (getrandom(sRandom, sizeof sRandom, 0) != static_cast<ssize_t>(sizeof sRandom))
            return FdHandle();
        char sSuffix[kRandomLength + 1];
        for (std::size_t i = 0; i < kRandomLength; ++i)
            sSuffix[i] = kAlphabet[sRandom[i] % (sizeof kAlphabet - 1)];
        sSuffix[kRandomLength] = '\0';
        if (!formatText(sName, iSize, ".vlxcopy.%s", sSuffix))
            return FdHandle();
        FdHandle pFd = openNoFollow(fdDir, sName, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (pFd || errno != EEXIST)
            return pFd;
    }
    return FdHandle(); // errno EEXIST
}

// Fills the temporary file whole, gives it its final owner and mode (before the flush, which then
// covers them) and flushes it to disk; false with errno set on failure.
bool fillTemporary(int fdSource, int fdTemp, FileOwnerMode const& target) {
    return copyAllData(fdSource, fdTemp) && fchown(fdTemp, target.iUid, target.iGid) == 0 &&
           fchmod(fdTemp, target.iMode) == 0 && fsync(fdTemp) == 0;
}

int copyFileResult(char const* sSource, char const* sDest, bool bRemoveSource) {
    // O_NONBLOCK: a FIFO planted as the source opens at once, to be refused below.
    char const* sSourceName = nullptr;
    FdHandle pSourceDir = openParentDirectory(sSource, &sSourceName);
    FdHandle pSource =
        pSourceDir ? openNoFollow(fdOf(pSourceDir), sSourceName, O_RDONLY | O_NONBLOCK | O_NOCTTY)
                   : FdHandle();
    struct stat stSource;
    if (!pSource || fstat(fdOf(pSource), &stSource) != 0) {
        Log("ERROR: Failed to open %s - %s\n", sSource, openErrorText(errno));
        return 0;
    }
    char const* sDestName = nullptr;
    FdHandle pDestDir = openParentDirectory(sDest, &sDestName);
    if (!pDestDir) {
        Log("ERROR: Failed to open %s or %s - %s\n", sSource, sDest, strerror(errno));
        return 0;
    }
    // The destination's links are followed here only: any name of the source is refused, so a
    // move never removes the one copy.
    struct stat stDest;
    if (fstatat(fdOf(pDestDir), sDestName, &stDest, 0) == 0 && stDest.st_dev == stSource.st_dev &&
        stDest.st_ino == stSource.st_ino) {
        Log("ERROR: Failed to copy %s to %s - they are the same file\n", sSource, sDest);
        return 0;
    }
    if (char const* sWhy = sourceRefusal(stSource)) {
        Log("ERROR: Failed to copy %s to %s - %s\n", sSource, sDest, sWhy);
        return 0;
    }
    bool bExisting = fstatat(fdOf(pDestDir), sDestName, &stDest, AT_SYMLINK_NOFOLLOW) == 0;
    if (bExisting && plantedByAnotherUser(fdOf(pDestDir), stDest)) {
        Log("ERROR: Failed to copy %s to %s - the destination belongs to uid %u in a directory "
            "others can write, refused\n",
            sSource, sDest, static_cast<unsigned>(stDest.st_uid));
        return 0;
    }
    FileOwnerMode const target =
        copyOwnerMode(stSource, bExisting ? &stDest : nullptr, geteuid(), getegid());

    char sTemp[NAME_MAX + 1];
    FdHandle pTemp = createTemporary(fdOf(pDestDir), sTemp, sizeof sTemp);
    if (!pTemp) {
        Log("ERROR: Failed to open %s or %s - %s\n", sSource, sDest, strerror(errno));
        return 0;
    }
    // The source is read as it is (O_NONBLOCK does nothing to a regular file). The rename replaces
    // whatever the destination's name held; until then an existing destination stays whole.
    if (!fillTemporary(fdOf(pSource), fdOf(pTemp), target) ||
        renameat(fdOf(pDestDir), sTemp, fdOf(pDestDir), sDestName) != 0) {
        Log("ERROR: Failed to copy %s to %s - %s\n", sSource, sDest, strerror(errno));
        (void)unlinkat(fdOf(pDestDir), sTemp, 0);
        return 0;
    }
    // The new name must be on disk too before the source may go.
    if (fsync(fdOf(pDestDir)) != 0) {
        Log("ERROR: Failed to flush the directory of %s - %s\n", sDest, strerror(errno));
        return 0;
    }
    // Removed in the directory it was opened in, whatever has become of the path since.
    if (bRemoveSource && unlinkat(fdOf(pSourceDir), sSourceName, 0) != 0)
        Log("ERROR: Failed to remove %s - %s\n", sSource, strerror(errno));
    return 1;
}

} // namespace

int copyFile(char const* sSource, char const* sDest, bool bRemoveSource, bool bResultLine) {
    int iResult = copyFileResult(sSource, sDest, bRemoveSource);
    if (bResultLine)
        printResult("copyFile", iResult);
    return iResult;
}

FileOwnerMode copyOwnerMode(struct stat const& stSource, struct stat const* pDest, uid_t iUid,
                            gid_t iGid) {
    if (pDest != nullptr && S_ISREG(pDest->st_mode) && pDest->st_nlink == 1)
        return {pDest->st_uid, pDest->st_gid, static_cast<mode_t>(pDest->st_mode & 07777)};
    return {iUid, iGid, static_cast<mode_t>(stSource.st_mode & 0755)};
}

int doChmod(char const* sMode, char const* sPath) {
    mode_t iMode = static_cast<mode_t>(strtol(sMode, nullptr, 8));
    int iRes = chmod(sPath, iMode);
    if (iRes != 0)
        Log("Error: Failed to chmod %s to %s - %s\n", sPath, sMode, strerror(errno));
    return iRes;
}

bool writeAll(int fd, char const* pData, std::size_t iLen) {
    while (iLen > 0) {
        ssize_t iWritten = write(fd, pData, iLen);
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten <= 0)
            return false;
        pData += iWritten;
        iLen -= static_cast<std::size_t>(iWritten);
    }
    return true;
}

bool copyAllData(int iFrom, int iTo) {
    // The kernel copies without a trip through this process where the file systems allow it;
    // otherwise (another file system, a kernel without it) the bytes are read and written here.
    constexpr std::size_t kBufferSize = 1024 * 1024; // large files (vlx.sys) go in few calls
    off_t iOffset = 0;
    for (;;) {
        ssize_t iCopied = copy_file_range(iFrom, &iOffset, iTo, nullptr, kBufferSize * 16, 0);
        if (iCopied == 0)
            return true;
        if (iCopied < 0 && errno != EINTR) {
            if (iOffset != 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
                                 errno != EOPNOTSUPP && errno != EBADF))
                return false;
            break;
        }
    }
    std::unique_ptr<char[]> pBuf(new char[kBufferSize]);
    for (;;) {
        ssize_t iRead = pread(iFrom, pBuf.get(), kBufferSize, iOffset);
        if (iRead < 0 && errno == EINTR)
            continue;
        if (iRead <= 0)
            return iRead == 0;
        if (!writeAll(iTo, pBuf.get(), static_cast<std::size_t>(iRead)))
            return false;
        iOffset += iRead;
    }
}
