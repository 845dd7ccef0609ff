#include "hostprep/dbpath.h"

#include "base/log.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kServiceAccount[] = "tovrex"; // the account and its group share the name
constexpr mode_t kDbDirMode = 0774;

int makeDbDir(char const* sPath) {
    if (mkdir(sPath, kDbDirMode) != 0) {
        Log("Error: Could create directory %s - %s\n", sPath, strerror(errno));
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
    if (chown(sPath, iUid, pGroup->gr_gid) != 0) {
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
