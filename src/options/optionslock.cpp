#include "options/optionslock.h"

#include "base/log.h"
#include "base/safefile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr mode_t kLockMode = 0600;

void onAlarm(int) {}

long long nowMs() {
    struct timespec ts;
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// flock(LOCK_EX) that gives up after iWaitMs: a timer interrupts the blocked call (the handler
// is installed without SA_RESTART). False with errno EWOULDBLOCK when the wait ran out.
bool lockWithin(int fd, unsigned iWaitMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    struct sigaction action = {}, previous = {};
    action.sa_handler = onAlarm;
    (void)sigemptyset(&action.sa_mask);
    (void)sigaction(SIGALRM, &action, &previous);
    long long const iDeadline = nowMs() + iWaitMs;
    bool bLocked = false;
    int iErr = EWOULDBLOCK;
    for (long long iLeft = iWaitMs; iLeft > 0; iLeft = iDeadline - nowMs()) {
        struct itimerval timer = {};
        timer.it_value.tv_sec = static_cast<time_t>(iLeft / 1000);
        timer.it_value.tv_usec = static_cast<suseconds_t>(iLeft % 1000 * 1000);
        (void)setitimer(ITIMER_REAL, &timer, nullptr);
        bLocked = flock(fd, LOCK_EX) == 0;
        iErr = errno;
        struct itimerval const off = {};
        (void)setitimer(ITIMER_REAL, &off, nullptr);
        if (bLocked || iErr != EINTR)
            break;
        iErr = EWOULDBLOCK;
    }
    (void)sigaction(SIGALRM, &previous, nullptr);
    errno = iErr;
    return bLocked;
}

// The process that holds a lock on the file st, from /proc/locks ("<n>: FLOCK ADVISORY WRITE
// <pid> <major>:<minor>:<inode> ..."; a waiter's line has "->"). On an overlay file system the
// lock is on the upper file, whose device is not the one stat shows: the inode alone is then
// taken. 0 when none is found.
long lockHolder(struct stat const& st) {
    FILE* pLocks = streamOf(openForReading("/proc/locks"), "re");
    if (pLocks == nullptr)
        return 0;
    long iSameDevice = 0, iSameInode = 0;
    char sLine[256];
    while (iSameDevice == 0 && fgets(sLine, sizeof sLine, pLocks) != nullptr) {
        char sKind[16];
        long iPid = 0;
        unsigned iMajor = 0, iMinor = 0;
        unsigned long long iInode = 0;
        if (sscanf(sLine, "%*d: %15s %*s %*s %ld %x:%x:%llu", sKind, &iPid, &iMajor, &iMinor,
                   &iInode) != 5 ||
            strcmp(sKind, "->") == 0 || iInode != st.st_ino)
            continue;
        if (iMajor == major(st.st_dev) && iMinor == minor(st.st_dev))
            iSameDevice = iPid;
        else if (iSameInode == 0)
            iSameInode = iPid;
    }
    (void)fclose(pLocks);
    return iSameDevice != 0 ? iSameDevice : iSameInode;
}

// The command name of a process (/proc/<pid>/comm), or "unknown".
void processName(long iPid, char* sName, std::size_t iSize) {
    (void)snprintf(sName, iSize, "unknown");
    char sPath[64];
    (void)snprintf(sPath, sizeof sPath, "/proc/%ld/comm", iPid);
    if (FILE* pComm = streamOf(openForReading(sPath), "re")) {
        if (fgets(sName, static_cast<int>(iSize), pComm) != nullptr)
            sName[strcspn(sName, "\n")] = '\0';
        (void)fclose(pComm);
    }
}

void logHolder(char const* sDirectory, int fdLock, unsigned iWaitMs) {
    struct stat st;
    long iPid = fstat(fdLock, &st) == 0 ? lockHolder(st) : 0;
    char sName[64];
    processName(iPid, sName, sizeof sName);
    Log("Error: Failed to lock %s/%s - held by process %ld (%s) for more than %u ms\n", sDirectory,
        kOptionsLockName, iPid, sName, iWaitMs);
}

// Opens the lock file, creating it 0600, never through a link; refuses a file that is not a
// regular file of root's alone with a single name (someone else could open and hold it).
FdHandle openLockFile(int fdDir, char const* sDirectory) {
    FdHandle pFd =
        openNoFollow(fdDir, kOptionsLockName, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY, kLockMode);
    struct stat st;
    if (!pFd || fstat(fdOf(pFd), &st) != 0) {
        int iErr = errno;
        Log("Error: Failed to open %s/%s - %s\n", sDirectory, kOptionsLockName,
            openErrorText(iErr));
        errno = iErr;
        return FdHandle();
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        Log("Error: %s/%s is not a file of root's alone (mode %o, uid %u) - refused\n", sDirectory,
            kOptionsLockName, static_cast<unsigned>(st.st_mode & 07777),
            static_cast<unsigned>(st.st_uid));
        errno = EPERM;
        return FdHandle();
    }
    return pFd;
}

} // namespace

void DirCloser::operator()(DIR* pDir) const {
    (void)closedir(pDir);
    if (fdLock >= 0)
        (void)close(fdLock);
}

DirHandle lockOptionsDirectory(char const* sDirectory, unsigned iWaitMs) {
    FdHandle pFd = openPath(sDirectory, O_RDONLY | O_DIRECTORY);
    DirHandle pDir(pFd ? fdopendir(fdOf(pFd)) : nullptr);
    if (!pDir) {
        int iErr = errno;
        Log("Error: Failed to lock %s - %s\n", sDirectory, strerror(iErr));
        errno = iErr; // for the caller's own message
        return nullptr;
    }
    (void)pFd.release(); // closed with the listing
    FdHandle pLock = openLockFile(dirfd(pDir.get()), sDirectory);
    if (!pLock)
        return nullptr;
    if (!lockWithin(fdOf(pLock), iWaitMs)) {
        int iErr = errno;
        if (iErr == EWOULDBLOCK)
            logHolder(sDirectory, fdOf(pLock), iWaitMs);
        else
            Log("Error: Failed to lock %s/%s - %s\n", sDirectory, kOptionsLockName, strerror(iErr));
        errno = iErr;
        return nullptr;
    }
    pDir.get_deleter().fdLock = fdOf(pLock);
    (void)pLock.release();
    return pDir;
}
