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
#include <unistd.h>

namespace {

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
bool othersCanWrite(struct stat const& stDir) {
    return (stDir.st_mode & S_IWOTH) != 0 ||
           ((stDir.st_mode & S_ISVTX) != 0 && (stDir.st_mode & S_IWGRP) != 0);
}

bool plantedByAnotherUser(int fdDir, struct stat const& stDest) {
    struct stat stDir;
    if (fstat(fdDir, &stDir) != 0)
        return true; // unknown: do not keep an owner that may not be ours
    return othersCanWrite(stDir) && stDest.st_uid != geteuid() && stDest.st_uid != stDir.st_uid;
}

// A move keeps the destination's old file under a second name ".vlxold.<name>" until the source
// is gone, to put it back when the source cannot be removed. False when the name does not fit.
bool composeOldName(char const* sDestName, char* sOld, std::size_t iSize) {
    return formatText(sOld, iSize, ".vlxold.%s", sDestName);
}

// Removes the old file's second name that a stopped move left: a regular file, unless the
// directory is one that others can write and the file is not the utility's (it may be theirs).
void removeStaleOldName(int fdDir, char const* sOld) {
    struct stat st, stDir;
    if (fstatat(fdDir, sOld, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        fstat(fdDir, &stDir) != 0 || (st.st_uid != geteuid() && othersCanWrite(stDir)))
        return;
    (void)removeName(fdDir, sOld, st);
}

// After a move's source could not be removed: the destination as it was (its old file back, or
// no file where there was none).
void undoMove(int fdDir, char const* sDestName, char const* sOld, bool bKeptOld, bool bExisting,
              char const* sDest) {
    bool bUndone = bKeptOld ? renameat(fdDir, sOld, fdDir, sDestName) == 0
                            : !bExisting && unlinkat(fdDir, sDestName, 0) == 0;
    if (!bUndone)
        Log("ERROR: Failed to put %s back as it was - %s\n", sDest, strerror(errno));
}

// Gives the copy its owner, mode and attributes: those of the destination it replaces when that
// is a regular file with a single name (opened without waiting, checked to be the file stated),
// else target's owner and mode. False with errno set on failure.
bool giveCopyAttributes(int fdDestDir, char const* sDestName, struct stat const* pDest,
                        FileOwnerMode const& target, int fdCopy) {
    if (pDest != nullptr && S_ISREG(pDest->st_mode) && pDest->st_nlink == 1) {
        FdHandle pOld = openNoFollow(fdDestDir, sDestName, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        struct stat stOld;
        if (pOld && fstat(fdOf(pOld), &stOld) == 0 && stOld.st_ino == pDest->st_ino &&
            stOld.st_dev == pDest->st_dev)
            return carryOverAttributes(fdOf(pOld), fdCopy);
    }
    return fchown(fdCopy, target.iUid, target.iGid) == 0 && fchmod(fdCopy, target.iMode) == 0;
}

// pMode, when given, is the copy's mode (with the utility as its owner) instead of the one
// copyOwnerMode chooses.
int copyFileResult(char const* sSource, char const* sDest, bool bRemoveSource,
                   mode_t const* pMode) {
    // The destination's directory first: what a stopped move left there goes even when this
    // call fails (its source is gone once that move was done).
    char const* sDestName = nullptr;
    FdHandle pDestDir = openParentDirectory(sDest, &sDestName);
    int const iDestErrno = errno;
    char sOld[NAME_MAX + 1];
    bool const bOldName = pDestDir && composeOldName(sDestName, sOld, sizeof sOld);
    if (bOldName)
        removeStaleOldName(fdOf(pDestDir), sOld);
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
    if (!pDestDir) {
        Log("ERROR: Failed to open %s or %s - %s\n", sSource, sDest, openErrorText(iDestErrno));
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
        pMode != nullptr
            ? FileOwnerMode{geteuid(), getegid(), *pMode}
            : copyOwnerMode(stSource, bExisting ? &stDest : nullptr, geteuid(), getegid());

    int const fdDir = fdOf(pDestDir);
    removeLeftoverCopies(fdDir);
    ReplacementHandle pCopy = startReplacement(fdDir);
    if (!pCopy) {
        Log("ERROR: Failed to open %s or %s - %s\n", sSource, sDest, strerror(errno));
        return 0;
    }
    // The source is read as it is (O_NONBLOCK does nothing to a regular file). The rename replaces
    // whatever the destination's name held; until then an existing destination stays whole.
    int fdCopy = fdOf(pCopy->pFile);
    if (!copyAllData(fdOf(pSource), fdCopy) ||
        !giveCopyAttributes(fdDir, sDestName, bExisting ? &stDest : nullptr, target, fdCopy)) {
        Log("ERROR: Failed to copy %s to %s - %s\n", sSource, sDest, strerror(errno));
        return 0;
    }
    bool const bKeptOld = bRemoveSource && bExisting && bOldName && S_ISREG(stDest.st_mode) &&
                          linkat(fdDir, sDestName, fdDir, sOld, 0) == 0;
    if (!placeReplacement(std::move(pCopy), sDestName, sDest)) {
        Log("ERROR: Failed to copy %s to %s - %s\n", sSource, sDest, strerror(errno));
        if (bKeptOld)
            (void)unlinkat(fdDir, sOld, 0);
        return 0;
    }
    // Removed in the directory it was opened in, and only while the name still holds the file
    // that was copied. A move whose source stays is undone: the destination is as it was.
    if (bRemoveSource && !removeName(fdOf(pSourceDir), sSourceName, stSource)) {
        Log("ERROR: Failed to remove %s - %s\n", sSource, strerror(errno));
        undoMove(fdDir, sDestName, sOld, bKeptOld, bExisting, sDest);
        return 0;
    }
    if (bKeptOld)
        (void)unlinkat(fdDir, sOld, 0);
    return 1;
}

} // namespace

int copyFile(char const* sSource, char const* sDest, bool bRemoveSource, bool bResultLine) {
    int iResult = copyFileResult(sSource, sDest, bRemoveSource, nullptr);
    if (bResultLine)
        printResult("copyFile", iResult);
    return iResult;
}

int moveFileAs(char const* sSource, char const* sDest, mode_t iMode) {
    return copyFileResult(sSource, sDest, true, &iMode);
}

FileOwnerMode copyOwnerMode(struct stat const& stSource, struct stat const* pDest, uid_t iUid,
                            gid_t iGid) {
    if (pDest != nullptr && S_ISREG(pDest->st_mode) && pDest->st_nlink == 1)
        return {pDest->st_uid, pDest->st_gid, static_cast<mode_t>(pDest->st_mode & 07777)};
    return {iUid, iGid, static_cast<mode_t>(stSource.st_mode & 0755)};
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
