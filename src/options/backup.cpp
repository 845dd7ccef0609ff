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

// Gives the finished copy the first free backup name of this second (*sName receives it): the
// name appears with the whole copy behind it or not at all.
bool nameBackup(Replacement* pBackup, char* sName, std::size_t iSize) {
    int iSeconds = static_cast<int>(time(nullptr));
    for (int n = 0; n <= kMaxSuffix; ++n) {
        bool bFits = n == 0 ? formatText(sName, iSize, "vlx.sys.%d.backup", iSeconds)
                            : formatText(sName, iSize, "vlx.sys.%d_%06d.backup", iSeconds, n);
        if (!bFits)
            return false;
        if (linkReplacementAs(pBackup, sName))
            return true;
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

} // namespace

bool backupOptionsFile(int iDirFd, char const* sDir, int iOptionsFd) {
    char sName[kNameSize] = "vlx.sys.<seconds>.backup";
    // The copy is made in a new file without a name (or a leftover name), complete with the
    // options file's owner, mode, ACLs and extended attributes and on disk before it gets its
    // backup name: a stop at any point leaves no partial backup or one that more users can read.
    ReplacementHandle pBackup = startReplacement(iDirFd);
    if (!pBackup) {
        Log("ERROR: Failed to back up %s/vlx.sys - %s\n", sDir, strerror(errno));
        return false;
    }
    int fd = fdOf(pBackup->pFile);
    if (!copyAllData(iOptionsFd, fd) || !carryOverAttributes(iOptionsFd, fd) || fsync(fd) != 0 ||
        !nameBackup(pBackup.get(), sName, sizeof sName)) {
        Log("ERROR: Failed to write %s/%s - %s\n", sDir, sName, strerror(errno));
        return false;
    }
    return true;
}
