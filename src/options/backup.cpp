#include "options/backup.h"

#include "base/filehelpers.h"
#include "base/log.h"
#include "base/safefile.h"
#include "base/textformat.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kNameSize = 64;
constexpr int kMaxSuffix = 999999; // six digits

// Creates the first free backup name of this second; *sName receives it.
FdHandle createBackup(int iDirFd, char* sName, std::size_t iSize) {
    int iSeconds = static_cast<int>(time(nullptr));
    for (int n = 0; n <= kMaxSuffix; ++n) {
        bool bFits = n == 0 ? formatText(sName, iSize, "vlx.sys.%d.backup", iSeconds)
                            : formatText(sName, iSize, "vlx.sys.%d_%06d.backup", iSeconds, n);
        if (!bFits)
            return FdHandle();
        FdHandle pFd = createExclusive(iDirFd, sName, 0600);
        if (pFd || errno != EEXIST)
            return pFd;
    }
    errno = EEXIST;
    return FdHandle();
}

} // namespace

bool backupOptionsFile(int iDirFd, char const* sDir, int iOptionsFd) {
    char sName[kNameSize];
    struct stat st;
    if (fstat(iOptionsFd, &st) != 0) {
        Log("ERROR: Failed to back up %s/vlx.sys - %s\n", sDir, strerror(errno));
        return false;
    }
    FdHandle pBackup = createBackup(iDirFd, sName, sizeof sName);
    if (!pBackup) {
        Log("ERROR: Failed to back up %s/vlx.sys - %s\n", sDir, openErrorText(errno));
        return false;
    }
    int fd = fdOf(pBackup);
    // The backup keeps the options file's owner, mode, ACLs and extended attributes: it is
    // never readable by more than the file itself.
    if (!copyAllData(iOptionsFd, fd) || !carryOverAttributes(iOptionsFd, fd) || fsync(fd) != 0) {
        int iErr = errno;
        (void)unlinkat(iDirFd, sName, 0);
        Log("ERROR: Failed to write %s/%s - %s\n", sDir, sName, strerror(iErr));
        return false;
    }
    return true;
}
