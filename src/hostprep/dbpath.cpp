#include "hostprep/dbpath.h"

#include "base/log.h"
#include "base/safefile.h"
#include "base/textformat.h"
#include "install/installmap.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kDbDirMode = 0774;
constexpr std::size_t kPathSize = 1024; // a word of the call is at most 1023 bytes

// The service account's ids; false (logged with the path) when either is missing.
bool serviceIds(char const* sPath, uid_t* piUid, gid_t* piGid) {
    errno = 0;
    struct passwd const* pUser = getpwnam(kServiceAccount);
    if (pUser == nullptr) {
        Log("Error: Could get the user id for %s - %s\n", sPath, strerror(errno));
        return false;
    }
    *piUid = pUser->pw_uid;
    errno = 0;
    struct group const* pGroup = getgrnam(kServiceAccount);
    if (pGroup == nullptr) {
        Log("Error: Could get the group id for %s - %s\n", sPath, strerror(errno));
        return false;
    }
    *piGid = pGroup->gr_gid;
    return true;
}

bool sameFile(struct stat const& a, struct stat const& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when sName in the parent still is the directory made (stDir); else logged.
bool namesMadeDir(int fdParent, char const* sName, struct stat const& stDir, char const* sPath) {
    struct stat stName;
    if (fstatat(fdParent, sName, &stName, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(stName, stDir))
        return true;
    Log("Error: %s no longer names the directory that was created - refused\n", sPath);
    return false;
}

// Renames the made directory to its name, never over one that exists, and checks that the name
// then leads to it; the temporary name goes when the rename fails.
bool renameMadeDir(int fdParent, char const* sTemp, char const* sName, struct stat const& stDir,
                   char const* sPath) {
    if (renameat2(fdParent, sTemp, fdParent, sName, RENAME_NOREPLACE) != 0) {
        Log("Error: Could create directory %s - %s\n", sPath, strerror(errno));
        (void)unlinkat(fdParent, sTemp, AT_REMOVEDIR);
        return false;
    }
    if (!namesMadeDir(fdParent, sName, stDir, sPath))
        return false;
    if (fsync(fdParent) != 0) // the directory is in place: logged only
        Log("Error: Could not flush the directory of %s - %s\n", sPath, strerror(errno));
    return true;
}

// Makes the directory under a temporary name ".<name>.vlxnew" in the same parent, gives it to
// the service account there and only then renames it to its name (never over one that exists):
// the name appears owned by the service account or, without the account, as root's (then the
// call fails). A temporary directory that a stopped call left is removed first (rmdir: only
// while it is empty). The parent may belong to someone else, who can rename, remove or replace
// any name in it at any time: the new directory is reached once, by the descriptor opened right
// after mkdirat, the owner is given to that descriptor, and a name that no longer leads to it
// is refused.
int makeOwnedDir(int fdParent, char const* sName, char const* sPath) {
    char sTemp[NAME_MAX + 1];
    if (!formatText(sTemp, sizeof sTemp, ".%s.vlxnew", sName)) {
        Log("Error: Could create directory %s - %s\n", sPath, strerror(ENAMETOOLONG));
        return 0;
    }
    if (unlinkat(fdParent, sTemp, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        Log("Error: Could not remove the unfinished directory %s of %s - %s\n", sTemp, sPath,
            strerror(errno));
        return 0;
    }
    if (mkdirat(fdParent, sTemp, kDbDirMode) != 0) {
        Log("Error: Could create directory %s - %s\n", sPath, strerror(errno));
        return 0;
    }
    FdHandle pDir = openNoFollow(fdParent, sTemp, O_RDONLY | O_DIRECTORY);
    struct stat stDir;
    // What mkdirat made is a directory of ours; anything else was put there in between.
    if (!pDir || fstat(fdOf(pDir), &stDir) != 0 || !S_ISDIR(stDir.st_mode) ||
        stDir.st_uid != geteuid()) {
        Log("Error: %s is not the directory that was created - refused\n", sPath);
        return 0;
    }
    uid_t iUid = 0;
    gid_t iGid = 0;
    if (!serviceIds(sPath, &iUid, &iGid)) {
        // Without the account the directory is made all the same and stays root's.
        (void)renameMadeDir(fdParent, sTemp, sName, stDir, sPath);
        return 0;
    }
    // The lookups take a while (the account databases, maybe a network): a name that no longer
    // leads to the new directory is not given away, and neither is the directory.
    if (!namesMadeDir(fdParent, sTemp, stDir, sPath))
        return 0;
    if (fchown(fdOf(pDir), iUid, iGid) != 0) {
        Log("Error: Could not set user or group for %s - %s\n", sPath, strerror(errno));
        (void)unlinkat(fdParent, sTemp, AT_REMOVEDIR);
        return 0;
    }
    return renameMadeDir(fdParent, sTemp, sName, stDir, sPath) ? 1 : 0;
}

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
    if (!pParent) {
        Log("Error: Could create directory %s - %s\n", sPath, strerror(errno));
        return 0;
    }
    struct stat st;
    if (fstatat(fdOf(pParent), sName, &st, AT_SYMLINK_NOFOLLOW) == 0 || strcmp(sName, ".") == 0 ||
        strcmp(sName, "..") == 0) {
        Log("Error: Could create directory %s - %s\n", sPath, strerror(EEXIST));
        return 0;
    }
    return makeOwnedDir(fdOf(pParent), sName, sPath);
}

} // namespace

int createDbPath(char const* sPath) {
    int iResult = makeDbDir(sPath);
    printResult("createDbPath", iResult);
    return iResult;
}
