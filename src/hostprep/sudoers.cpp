#include "hostprep/sudoers.h"

#include "base/filehelpers.h"
#include "base/hostcmd.h"
#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kSudoersPath[] = "/etc/sudoers";
constexpr char kDropInDir[] = "/etc/sudoers.d";
constexpr char kDropInPath[] = "/etc/sudoers.d/tovrexsudo";
// The leading newline ends a last line that lacks its line end, so the directive always stands
// on a line of its own.
constexpr char kIncludeLine[] = "\n#includedir /etc/sudoers.d\n";
static_assert(sizeof kIncludeLine - 1 == 28);
constexpr std::size_t kLineSize = 256;

// True when the line (or a 255-byte piece of a longer one) reads the drop-in directory: older
// sudo spells the directive "#includedir", current sudo "@includedir"; any case counts.
bool readsDropInDir(char const* sLine) {
    return (strcasestr(sLine, "#includedir") != nullptr ||
            strcasestr(sLine, "@includedir") != nullptr) &&
           strcasestr(sLine, kDropInDir) != nullptr;
}

bool includePresent(FILE* pSudoers) {
    char sLine[kLineSize];
    while (fgets(sLine, sizeof sLine, pSudoers) != nullptr) {
        if (readsDropInDir(sLine))
            return true;
    }
    return false;
}

// Waits for a whole-file record lock of the given type: the lock visudo takes while it edits
// (a read lock on our side already keeps visudo out).
bool lockRecords(int fd, short iType) {
    struct flock lock = {};
    lock.l_type = iType;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLKW, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool isFileAtPath(int fd, char const* sPath) {
    struct stat stOpen, stPath;
    return fstat(fd, &stOpen) == 0 && stat(sPath, &stPath) == 0 && stOpen.st_dev == stPath.st_dev &&
           stOpen.st_ino == stPath.st_ino;
}

// Opens the sudoers file for reading and locks it against other calls of the utility (exclusive
// flock) and against visudo (record lock). visudo ends an edit by renaming its copy over the
// file: when that happened while we waited, the file at the path is opened and locked anew.
// Empty when the file cannot be opened (silently) or locked (logged).
FilePtr openLockedSudoers() {
    for (;;) {
        FilePtr pSudoers(fopen(kSudoersPath, "re"));
        if (!pSudoers)
            return pSudoers;
        int fd = fileno(pSudoers.get());
        int iRes;
        while ((iRes = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (iRes != 0 || !lockRecords(fd, F_RDLCK)) {
            Log("Error: Failed to lock %s - %s\n", kSudoersPath, strerror(errno));
            return FilePtr();
        }
        if (isFileAtPath(fd, kSudoersPath))
            return pSudoers;
    }
}

// Appends the include line under the record write lock. When it cannot be written whole (a full
// disk), the file is cut back to its previous length: it never ends in half a directive. A file
// that cannot be opened for appending is left alone without a word.
void appendInclude() {
    int fd = open(kSudoersPath, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (!lockRecords(fd, F_WRLCK) || fstat(fd, &st) != 0) {
        Log("Error: Failed to lock %s - %s\n", kSudoersPath, strerror(errno));
    } else if (!writeAll(fd, kIncludeLine, sizeof kIncludeLine - 1)) {
        int iWriteErrno = errno;
        (void)!ftruncate(fd, st.st_size);
        Log("Error: Failed to append to %s - %s\n", kSudoersPath, strerror(iWriteErrno));
    }
    (void)close(fd); // also drops the record locks of the read side
}

} // namespace

void setupSudoer() {
    FilePtr pSudoers = openLockedSudoers();
    if (!pSudoers)
        return;
    if (includePresent(pSudoers.get())) {
        pSudoers.reset();
        (void)doChmod("0440", kDropInPath);
        return;
    }
    (void)doChmod("0660", kSudoersPath);
    appendInclude();
    pSudoers.reset(); // releases the flock
    (void)doChmod("0440", kSudoersPath);
    (void)doChmod("0440", kDropInPath);
}
