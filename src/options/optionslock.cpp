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
        Log("Error: Failed to lock %s - %s\n", sDirectory, strerror(errno));
        return nullptr;
    }
    return pDir;
}
