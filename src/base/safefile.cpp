#include "base/safefile.h"

#include "base/log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void FdCloser::operator()(pointer p) const {
    (void)close(p.fd);
}

FdHandle openNoFollow(int iDirFd, char const* sName, int iFlags, mode_t iMode) {
    int fd = openat(iDirFd, sName, iFlags | O_NOFOLLOW | O_CLOEXEC, iMode);
    return fd < 0 ? FdHandle() : FdHandle(FdCloser::pointer(fd));
}

FdHandle openParentDirectory(char const* sPath, char const** psName) {
    char const* sSlash = strrchr(sPath, '/');
    *psName = sSlash == nullptr ? sPath : sSlash + 1;
    if (**psName == '\0') {
        errno = ENOENT;
        return FdHandle();
    }
    if (sSlash == nullptr)
        return openNoFollow(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY);
    if (sSlash == sPath)
        return openNoFollow(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
    std::size_t iLen = static_cast<std::size_t>(sSlash - sPath);
    std::unique_ptr<char[]> sDir(new char[iLen + 1]);
    memcpy(sDir.get(), sPath, iLen);
    sDir[iLen] = '\0';
    // The directory part may hold links (a caller's choice); only the last component is ours.
    int fd = open(sDir.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? FdHandle() : FdHandle(FdCloser::pointer(fd));
}

char const* openErrorText(int iErrno) {
    return iErrno == ELOOP ? "a symbolic link, not followed" : strerror(iErrno);
}

bool isSingleRegularFile(int fd, char const* sPath) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        Log("Error: Cannot check %s - %s\n", sPath, strerror(errno));
        return false;
    }
    char const* sWhat = nullptr;
    if (!S_ISREG(st.st_mode))
        sWhat = S_ISDIR(st.st_mode)    ? "a directory"
                : S_ISFIFO(st.st_mode) ? "a FIFO"
                                       : "no regular file";
    else if (st.st_nlink != 1)
        sWhat = "a file with more than one name (a hard link)";
    if (sWhat == nullptr)
        return true;
    Log("Error: %s is %s - refused\n", sPath, sWhat);
    return false;
}
