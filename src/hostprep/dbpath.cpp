#include "hostprep/dbpath.h"

#include "base/log.h"
#include "base/safefile.h"
#include "base/textformat.h"
#include "install/installmap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kDbDirMode = 0774;
constexpr std::size_t kPathSize = 1024; // a word of the call is at most 1023 bytes

bool sameFile(struct stat const& a, struct stat const& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The parent of the new directory may belong to someone else, who can rename, remove or replace
// any name in it at any time. The new directory is therefore reached once, by the descriptor
// opened right after mkdirat, and the owner is given to that descriptor: whatever the name
// leads to later is never changed.
int makeDbDir(char const* sPath) {
    // "/srv/db/" names the directory "/srv/db", as it does for mkdir.
    char sDir[kPathSize];
    if (!formatText(sDir, sizeof sDir, "%s", sPath)) {
        Log("Error: Could create directory %s - %s\n", sPath, strerror(errno));
        return 0;
    }
    for (std::size_t iLen = strlen(sDir); iLen > 1 && sDir[iLen - 1] == '/'; --iLen)
        sDir[iLen - 1] = '\0';
    char const* sName = nullptr;
    FdHandle pParent = openParentDirectory(sDir, &sName);
    if (!pParent || mkdirat(fdOf(pParent), sName, kDbDirMode) != 0) {
        Log("Error: Could create directory %s - %s\n", sPath, strerror(errno));
        return 0;
    }
    FdHandle pDir = openNoFollow(fdOf(pParent), sName, O_RDONLY | O_DIRECTORY);
    if (!pDir) {
        Log("Error: Could not open the new directory %s - %s\n", sPath, openErrorText(errno));
        return 0;
    }
    // What mkdirat made is a directory of ours; anything else was put there in between.
    struct stat stDir;
    if (fstat(fdOf(pDir), &stDir) != 0 || !S_ISDIR(stDir.st_mode) || stDir.st_uid != geteuid()) {
        Log("Error: %s is not the directory that was created - refused\n", sPath);
        return 0;
    }
    errno = 0;
    struct passwd const* pUser = getpwnam(kServiceAccount);
    if (pUser == nullptr) {
        Log("Error: Could get the user id for %s - %s\n", sPath, strerror(errno));
        return 0;
    }
    uid_t iUid = pUser->pw_uid;
    errno = 0;
    struct group const* pGroup = getgrnam(kServiceAccount);
    if (pGroup == nullptr) {
        Log("Error: Could get the group id for %s - %s\n", sPath, strerror(errno));
        return 0;
    }
    // The lookups take a while (the account databases, maybe a network): a path that no longer
    // leads to the new directory is not reported as one the service account owns.
    struct stat stName;
    if (fstatat(fdOf(pParent), sName, &stName, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(stName, stDir)) {
        Log("Error: %s no longer names the directory that was created - refused\n", sPath);
        return 0;
    }
    if (fchown(fdOf(pDir), iUid, pGroup->gr_gid) != 0) {
        Log("Error: Could not set user or group for %s - %s\n", sPath, strerror(errno));
        return 0;
    }
    return 1;
}

} // namespace

int createDbPath(char const* sPath) {
    int iResult = makeDbDir(sPath);
    printResult("createDbPath", iResult);
    return iResult;
}
