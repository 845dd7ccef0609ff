/*
 * Reads whole files into guarded memory and replaces them in one step by renaming a finished
 * temporary file over the old one. The stash, a file beside the database with its password, goes
 * through the same two functions. The lock is on the directory because a rename puts a new file
 * under the name, which a lock on the old file would not cover. No function here takes the lock
 * for itself, so a caller must hold it across a read and the replacement that builds on it.
 */
#include "kdbstore.h"

#include "zktkm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kStashMagic[] = "ZKTSTH1\n";
constexpr std::size_t kStashMagicLen = sizeof kStashMagic - 1;
constexpr std::size_t kMaxStash = kStashMagicLen + 4096;

// The directory part of sPath ("." when it has none).
void directoryOf(char const* sPath, char* sDir, std::size_t iSize) {
    // "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
    char const* sSlash = strrchr(sPath, '/');
    if (sSlash == nullptr)
        (void)snprintf(sDir, iSize, ".");
    else if (sSlash == sPath)
        (void)snprintf(sDir, iSize, "/");
    else
        (void)snprintf(sDir, iSize, "%.*s", static_cast<int>(sSlash - sPath), sPath);
}

bool stashPathOf(char const* sDbPath, char* sStash, std::size_t iSize) {
    // snprintf returns the length it needed; a cut name is refused, as it would point to a
    // different file.
    int iLen = snprintf(sStash, iSize, "%s.sth", sDbPath);
    return iLen > 0 && static_cast<std::size_t>(iLen) < iSize;
}

bool writeAll(int fd, unsigned char const* pData, std::size_t iLen) {
    while (iLen > 0) {
        ssize_t iDone = write(fd, pData, iLen);
        if (iDone < 0 && errno == EINTR)
            continue;
        // Zero counts as failure so that the loop cannot spin without progress.
        if (iDone <= 0)
            return false;
        pData += iDone;
        iLen -= static_cast<std::size_t>(iDone);
    }
    return true;
}

bool readAll(int fd, unsigned char* pData, std::size_t iLen) {
    while (iLen > 0) {
        ssize_t iDone = read(fd, pData, iLen);
        if (iDone < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before iLen bytes, as when it shrank after its size was taken.
        if (iDone <= 0)
            return false;
        pData += iDone;
        iLen -= static_cast<std::size_t>(iDone);
    }
    return true;
}

// Makes the rename of a file in sPath's directory durable.
void syncDirectoryOf(char const* sPath) {
    char sDir[kPathSize];
    directoryOf(sPath, sDir, sizeof sDir);
    int fd = open(sDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        (void)close(fd);
    }
}

} // namespace

DirLock lockDirectoryOf(char const* sPath, bool bExclusive, bool bMake) {
    char sDir[kPathSize];
    directoryOf(sPath, sDir, sizeof sDir);
    // Makes only the last directory; its parents must exist. An existing name passes here, and
    // opendir then fails if it is no directory.
    if (bMake && mkdir(sDir, 0700) != 0 && errno != EEXIST)
        return nullptr;
    DirLock pDir(opendir(sDir));
    if (!pDir)
        return nullptr;
    int iRes;
    // Waits until the lock is free, and starts again when a signal interrupts the wait.
    do
        iRes = flock(dirfd(pDir.get()), bExclusive ? LOCK_EX : LOCK_SH);
    while (iRes != 0 && errno == EINTR);
    return iRes == 0 ? std::move(pDir) : nullptr;
}

int readWholeFile(char const* sPath, std::size_t iMax, SecureBytes* pData, std::size_t* piLen) {
    int fd = open(sPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ZKTKM_E_NODB : ZKTKM_E_IO;
    struct stat st;
    int iRes = ZKTKM_OK;
    // Asks the open descriptor, not the path, so the checks and the read concern the same file.
    if (fstat(fd, &st) != 0)
        iRes = ZKTKM_E_IO;
    else if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > iMax)
        iRes = ZKTKM_E_FORMAT;
    std::size_t iLen = iRes == ZKTKM_OK ? static_cast<std::size_t>(st.st_size) : 0;
    SecureBytes pNew = iRes == ZKTKM_OK ? secureAlloc(iLen) : nullptr;
    if (iRes == ZKTKM_OK && !pNew)
        iRes = ZKTKM_E_NOMEM;
    if (iRes == ZKTKM_OK && !readAll(fd, pNew.get(), iLen))
        iRes = ZKTKM_E_IO;
    // close may overwrite the errno that explains a ZKTKM_E_IO.
    int iErr = errno;
    (void)close(fd);
    errno = iErr;
    if (iRes == ZKTKM_OK) {
        *pData = std::move(pNew);
        *piLen = iLen;
    }
    return iRes;
}

int replaceFile(char const* sPath, unsigned char const* pData, std::size_t iLen) {
    char sTemp[kPathSize];
    // The temporary file shares the target's directory because rename works only within one file
    // system.
    int iTempLen = snprintf(sTemp, sizeof sTemp, "%s.XXXXXX", sPath);
    if (iTempLen < 0 || static_cast<std::size_t>(iTempLen) >= sizeof sTemp) {
        errno = ENAMETOOLONG;
        return ZKTKM_E_IO;
    }
    int fd = mkostemp(sTemp, O_CLOEXEC); // created with mode 0600
    if (fd < 0)
        return ZKTKM_E_IO;
    // The data must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    bool bOk = fchmod(fd, 0600) == 0 && writeAll(fd, pData, iLen) && fsync(fd) == 0;
    int iErr = errno;
    // An error from close counts only when nothing failed earlier, so errno keeps the first cause.
    if (close(fd) != 0 && bOk) {
        bOk = false;
        iErr = errno;
    }
    if (bOk && rename(sTemp, sPath) != 0) {
        bOk = false;
        iErr = errno;
    }
    if (!bOk) {
        (void)unlink(sTemp);
        errno = iErr;
        return ZKTKM_E_IO;
    }
    // The new file is already in place, so a failed directory sync is not reported.
    syncDirectoryOf(sPath);
    return ZKTKM_OK;
}

int readStash(char const* sDbPath, SecureBytes* pPassword) {
    char sStash[kPathSize];
    if (!stashPathOf(sDbPath, sStash, sizeof sStash))
        return ZKTKM_E_ARG;
    SecureBytes pFile;
    std::size_t iLen = 0;
    int iRes = readWholeFile(sStash, kMaxStash, &pFile, &iLen);
    if (iRes == ZKTKM_E_NODB)
        return ZKTKM_E_NOSTASH;
    if (iRes != ZKTKM_OK)
        return iRes;
    // A NUL inside would end the password early for code that reads it as a C string.
    if (iLen < kStashMagicLen || memcmp(pFile.get(), kStashMagic, kStashMagicLen) != 0 ||
        memchr(pFile.get() + kStashMagicLen, '\0', iLen - kStashMagicLen) != nullptr)
        return ZKTKM_E_FORMAT;
    SecureBytes pText = secureAlloc(iLen - kStashMagicLen + 1);
    if (!pText)
        return ZKTKM_E_NOMEM;
    memcpy(pText.get(), pFile.get() + kStashMagicLen, iLen - kStashMagicLen);
    pText.get()[iLen - kStashMagicLen] = '\0';
    *pPassword = std::move(pText);
    return ZKTKM_OK;
}

int writeStash(char const* sDbPath, char const* sPassword) {
    char sStash[kPathSize];
    std::size_t iPwLen = strlen(sPassword);
    // The same limit as in readStash, so that a stash written here is not too long to read back.
    if (!stashPathOf(sDbPath, sStash, sizeof sStash) || kStashMagicLen + iPwLen > kMaxStash)
        return ZKTKM_E_ARG;
    SecureBytes pFile = secureAlloc(kStashMagicLen + iPwLen);
    if (!pFile)
        return ZKTKM_E_NOMEM;
    memcpy(pFile.get(), kStashMagic, kStashMagicLen);
    memcpy(pFile.get() + kStashMagicLen, sPassword, iPwLen);
    return replaceFile(sStash, pFile.get(), kStashMagicLen + iPwLen);
}
