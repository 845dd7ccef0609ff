#include "options/optionslock.h"

#include "base/log.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>

DirHandle lockOptionsDirectory(char const* sDirectory) {
    DirHandle pDir(opendir(sDirectory));
    int iRes = pDir ? flock(dirfd(pDir.get()), LOCK_EX) : -1;
    while (pDir && iRes != 0 && errno == EINTR)
        iRes = flock(dirfd(pDir.get()), LOCK_EX);
    if (iRes != 0) {
        int iErr = errno;
        Log("Error: Failed to lock %s - %s\n", sDirectory, strerror(iErr));
        errno = iErr; // for the caller's own message
        return nullptr;
    }
    return pDir;
}
