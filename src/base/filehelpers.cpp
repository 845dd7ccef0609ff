#include "base/filehelpers.h"

#include "base/hostcmd.h"
#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when both paths exist and name the same file (the same inode, through links too).
bool sameFile(char const* sSource, char const* sDest) {
    struct stat stSource, stDest;
    return stat(sSource, &stSource) == 0 && stat(sDest, &stDest) == 0 &&
           stSource.st_dev == stDest.st_dev && stSource.st_ino == stDest.st_ino;
}

// Copies all of pSource into pDest; false with errno set when a read or write fails.
bool copyStream(FILE* pSource, FILE* pDest) {
    char sBuf[8192];
    std::size_t iRead;
    while ((iRead = fread(sBuf, 1, sizeof sBuf, pSource)) > 0) {
        if (fwrite(sBuf, 1, iRead, pDest) != iRead)
            return false;
    }
    return ferror(pSource) == 0;
}

int copyFileResult(char const* sSource, char const* sDest, bool bRemoveSource) {
    FilePtr pSource(fopen(sSource, "rbe"));
    if (!pSource) {
        Log("ERROR: Failed to open %s - %s\n", sSource, strerror(errno));
        return 0;
    }
    // Opening the destination for writing would truncate the source itself.
    if (sameFile(sSource, sDest)) {
        Log("ERROR: Failed to copy %s to %s - they are the same file\n", sSource, sDest);
        return 0;
    }
    FILE* pDest = fopen(sDest, "wbe");
    if (pDest == nullptr) {
        Log("ERROR: Failed to open %s or %s - %s\n", sSource, sDest, strerror(errno));
        return 0;
    }
    bool bCopied = copyStream(pSource.get(), pDest);
    int iCopyErrno = errno;
    struct stat stDest;
    bool bRegular = fstat(fileno(pDest), &stDest) == 0 && S_ISREG(stDest.st_mode);
    bool bClosed = fclose(pDest) == 0;
    if (!bCopied || !bClosed) {
        Log("ERROR: Failed to copy %s to %s - %s\n", sSource, sDest,
            strerror(bCopied ? errno : iCopyErrno));
        // A half copy must not pass for a whole one (a backup, say): it goes.
        if (bRegular)
            (void)unlink(sDest);
        return 0;
    }
    if (bRemoveSource) {
        pSource.reset();
        (void)unlink(sSource);
    }
    return 1;
}

} // namespace

int copyFile(char const* sSource, char const* sDest, bool bRemoveSource, bool bResultLine) {
    int iResult = copyFileResult(sSource, sDest, bRemoveSource);
    if (bResultLine)
        printResult("copyFile", iResult);
    return iResult;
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
