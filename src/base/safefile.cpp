#include "base/safefile.h"

#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxLinks = 40; // as the kernel's own walk
constexpr int kTemporaryTries = 100;
constexpr std::size_t kRandomLength = 6;

FdHandle adopt(int fd) {
    return fd < 0 ? FdHandle() : FdHandle(FdCloser::pointer(fd));
}

// Where a walk stands: the directory reached, whether no one but root could have changed any
// directory on the way, and how many links it followed.
struct WalkState {
    FdHandle pDir;
    bool bTrusted = false;
    int iLinks = 0;
};

bool startWalk(WalkState* pWalk, bool bAbsolute) {
    pWalk->pDir = openNoFollow(AT_FDCWD, bAbsolute ? "/" : ".", O_PATH | O_DIRECTORY);
    struct stat st;
    // The working directory's own ancestors are not looked at: below it no link is trusted.
    pWalk->bTrusted =
        bAbsolute && pWalk->pDir && fstat(fdOf(pWalk->pDir), &st) == 0 && isRootOnly(st);
    return static_cast<bool>(pWalk->pDir);
}

// Reads the target of the link open (O_PATH) as fdLink. False with errno set on failure.
bool readLinkTarget(int fdLink, std::string* psTarget) {
    char sTarget[PATH_MAX];
    ssize_t iLen = readlinkat(fdLink, "", sTarget, sizeof sTarget);
    if (iLen < 0)
        return false;
    if (static_cast<std::size_t>(iLen) >= sizeof sTarget || iLen == 0) {
        errno = iLen == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    psTarget->assign(sTarget, static_cast<std::size_t>(iLen));
    return true;
}

// Decides on the link sName (stLink) met in the walk: false (logged, errno ELOOP) unless it may
// be followed.
bool mayFollow(WalkState const& walk, struct stat const& stLink, std::string const& sName,
               char const* sPath) {
    char const* sWhy = nullptr;
    if (!isRootOnly(stLink))
        sWhy = "is not root's";
    else if (!walk.bTrusted)
        sWhy = "lies below a directory that someone other than root can change";
    else if (walk.iLinks >= kMaxLinks)
        sWhy = "is one link too many";
    if (sWhy == nullptr)
        return true;
    Log("Error: %s - refused: the symbolic link %s %s\n", sPath, sName.c_str(), sWhy);
    errno = ELOOP;
    return false;
}

// Follows the link fdLink: the walk goes on from "/" for an absolute target, else from the
// link's directory. The target's components go before the rest of the path.
bool followLink(WalkState* pWalk, int fdLink, std::string* psRest) {
    std::string sTarget;
    if (!readLinkTarget(fdLink, &sTarget))
        return false;
    ++pWalk->iLinks;
    *psRest = sTarget + "/" + *psRest;
    if (sTarget[0] == '/') {
        int iLinks = pWalk->iLinks;
        if (!startWalk(pWalk, true))
            return false;
        pWalk->iLinks = iLinks;
    }
    return true;
}

// Splits off the first component of *psRest (leading slashes skipped) into *psName; false when
// none is left.
bool nextComponent(std::string* psRest, std::string* psName) {
    std::size_t iStart = psRest->find_first_not_of('/');
    if (iStart == std::string::npos) {
        psRest->clear();
        return false;
    }
    std::size_t iEnd = psRest->find('/', iStart);
    if (iEnd == std::string::npos)
        iEnd = psRest->size();
    *psName = psRest->substr(iStart, iEnd - iStart);
    psRest->erase(0, iEnd);
    return true;
}

// Walks every component of sDirs from where pWalk stands, as directories; sPath names the whole
// path in log lines. False with errno set on failure.
bool walkDirectories(WalkState* pWalk, std::string sDirs, char const* sPath) {
    std::string sName;
    while (nextComponent(&sDirs, &sName)) {
        if (sName == ".")
            continue;
        FdHandle pNext = openNoFollow(fdOf(pWalk->pDir), sName.c_str(), O_PATH);
        struct stat st;
        if (!pNext || fstat(fdOf(pNext), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            if (!mayFollow(*pWalk, st, sName, sPath) || !followLink(pWalk, fdOf(pNext), &sDirs))
                return false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        pWalk->bTrusted = pWalk->bTrusted && isRootOnly(st);
        pWalk->pDir = std::move(pNext);
    }
    return true;
}

// Walks to the directory of sPath's last component; *psName receives that component.
bool walkToParent(WalkState* pWalk, char const* sPath, std::string* psName) {
    char const* sSlash = strrchr(sPath, '/');
    char const* sName = sSlash == nullptr ? sPath : sSlash + 1;
    if (*sName == '\0') {
        errno = ENOENT;
        return false;
    }
    psName->assign(sName);
    std::string sDirs(sPath, static_cast<std::size_t>(sName - sPath));
    return startWalk(pWalk, sPath[0] == '/') && walkDirectories(pWalk, sDirs, sPath);
}

// The directory the walk reached, opened for use (listing, syncing, locking).
FdHandle openWalkedDirectory(WalkState const& walk) {
    return openNoFollow(fdOf(walk.pDir), ".", O_RDONLY | O_DIRECTORY);
}

// Writes kLeftoverPrefix and six random letters and digits into sName (NAME_MAX + 1 bytes).
bool composeTemporaryName(char* sName) {
    static char const kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char sRandom[kRandomLength];
    if (getrandom(sRandom, sizeof sRandom, 0) != static_cast<ssize_t>(sizeof sRandom))
        return false;
    std::size_t iPrefix = sizeof kLeftoverPrefix - 1;
    memcpy(sName, kLeftoverPrefix, iPrefix);
    for (std::size_t i = 0; i < kRandomLength; ++i)
        sName[iPrefix + i] = kAlphabet[sRandom[i] % (sizeof kAlphabet - 1)];
    sName[iPrefix + kRandomLength] = '\0';
    return true;
}

// Creates the temporary file under a free temporary name, mode 0600, never through a name that
// exists. Empty with errno set on failure.
FdHandle createNamedTemporary(int iDirFd, char* sName) {
    for (int iTry = 0; iTry < kTemporaryTries; ++iTry) {
        if (!composeTemporaryName(sName))
            return FdHandle();
        FdHandle pFd = createExclusive(iDirFd, sName, 0600);
        if (pFd || errno != EEXIST)
            return pFd;
    }
    return FdHandle(); // errno EEXIST
}

// Gives the nameless temporary file a free temporary name in its directory.
bool linkTemporary(Replacement* pReplacement) {
    int fd = fdOf(pReplacement->pFile);
    char sProc[64];
    (void)snprintf(sProc, sizeof sProc, "/proc/self/fd/%d", fd);
    for (int iTry = 0; iTry < kTemporaryTries; ++iTry) {
        char* sName = pReplacement->sName;
        if (!composeTemporaryName(sName))
            return false;
        // By the descriptor itself where the caller may (root may), else through /proc.
        int iRes = linkat(fd, "", pReplacement->iDirFd, sName, AT_EMPTY_PATH);
        if (iRes != 0 && errno != EEXIST)
            iRes = linkat(AT_FDCWD, sProc, pReplacement->iDirFd, sName, AT_SYMLINK_FOLLOW);
        if (iRes == 0) {
            pReplacement->bNamed = true;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Copies every extended attribute of iFromFd (POSIX ACLs among them) to iToFd.
bool copyExtendedAttributes(int iFromFd, int iToFd) {
    ssize_t iListSize = flistxattr(iFromFd, nullptr, 0);
    if (iListSize < 0)
        return errno == ENOTSUP;
    std::vector<char> names(static_cast<std::size_t>(iListSize) + 1);
    iListSize = flistxattr(iFromFd, names.data(), names.size());
    if (iListSize < 0)
        return false;
    std::vector<char> value;
    for (char const* sName = names.data(); sName < names.data() + iListSize;
         sName += strlen(sName) + 1) {
        ssize_t iSize = fgetxattr(iFromFd, sName, nullptr, 0);
        if (iSize < 0)
            return false;
        value.resize(static_cast<std::size_t>(iSize) + 1);
        iSize = fgetxattr(iFromFd, sName, value.data(), value.size());
        if (iSize < 0)
            return false;
        if (fsetxattr(iToFd, sName, value.data(), static_cast<std::size_t>(iSize), 0) != 0 &&
            errno != ENOTSUP)
            return false;
    }
    return true;
}

} // namespace

void FdCloser::operator()(pointer p) const {
    (void)close(p.fd);
}

bool isRootOnly(struct stat const& st) {
    return st.st_uid == 0 && (S_ISLNK(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

FdHandle openNoFollow(int iDirFd, char const* sName, int iFlags, mode_t iMode) {
    return adopt(openat(iDirFd, sName, iFlags | O_NOFOLLOW | O_CLOEXEC, iMode));
}

FdHandle openParentDirectory(char const* sPath, char const** psName) {
    WalkState walk;
    std::string sName;
    if (!walkToParent(&walk, sPath, &sName))
        return FdHandle();
    *psName = sPath + strlen(sPath) - sName.size();
    return openWalkedDirectory(walk);
}

FdHandle openPath(char const* sPath, int iFlags, mode_t iMode) {
    WalkState walk;
    std::string sName;
    if (!walkToParent(&walk, sPath, &sName))
        return FdHandle();
    for (;;) {
        struct stat st;
        if (fstatat(fdOf(walk.pDir), sName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
            return openNoFollow(fdOf(walk.pDir), sName.c_str(), iFlags, iMode);
        // The last component is a link: followed as any other, then the target's last component
        // is the name to open.
        FdHandle pLink = openNoFollow(fdOf(walk.pDir), sName.c_str(), O_PATH);
        std::string sTarget;
        if (!pLink || !mayFollow(walk, st, sName, sPath) ||
            !followLink(&walk, fdOf(pLink), &sTarget))
            return FdHandle();
        sTarget.erase(sTarget.find_last_not_of('/') + 1);
        std::size_t iSlash = sTarget.rfind('/');
        sName = sTarget.substr(iSlash == std::string::npos ? 0 : iSlash + 1);
        if (sName.empty())
            sName.push_back('.'); // a link to "/"
        sTarget.erase(iSlash == std::string::npos ? 0 : iSlash);
        if (!walkDirectories(&walk, sTarget, sPath))
            return FdHandle();
    }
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

namespace {

// Keeps an opened file only when it is a regular file with a single name; then reads block.
FdHandle keepIfReadable(FdHandle pFd, char const* sPath) {
    if (!pFd)
        return pFd;
    if (!isSingleRegularFile(fdOf(pFd), sPath)) {
        errno = EINVAL;
        return FdHandle();
    }
    int iFlags = fcntl(fdOf(pFd), F_GETFL);
    if (iFlags < 0 || fcntl(fdOf(pFd), F_SETFL, iFlags & ~O_NONBLOCK) != 0)
        return FdHandle();
    return pFd;
}

} // namespace

FdHandle openForReadingAt(int iDirFd, char const* sName, char const* sPath) {
    return keepIfReadable(openNoFollow(iDirFd, sName, O_RDONLY | O_NONBLOCK | O_NOCTTY), sPath);
}

FdHandle openForReading(char const* sPath) {
    return keepIfReadable(openPath(sPath, O_RDONLY | O_NONBLOCK | O_NOCTTY), sPath);
}

FILE* streamOf(FdHandle pFd, char const* sMode) {
    FILE* pFile = pFd ? fdopen(fdOf(pFd), sMode) : nullptr;
    if (pFile != nullptr)
        (void)pFd.release();
    return pFile;
}

FdHandle createExclusive(int iDirFd, char const* sName, mode_t iMode) {
    return openNoFollow(iDirFd, sName, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, iMode);
}

bool removeName(int iDirFd, char const* sName, struct stat const& st) {
    struct stat stName;
    if (fstatat(iDirFd, sName, &stName, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (stName.st_dev != st.st_dev || stName.st_ino != st.st_ino) {
        errno = ESTALE;
        return false;
    }
    return unlinkat(iDirFd, sName, 0) == 0;
}

bool carryOverAttributes(int iFromFd, int iToFd) {
    struct stat st;
    // The owner first: a change of owner clears set-id bits, which the mode then gives back. The
    // ACL last: it sets the group bits to its mask.
    return fstat(iFromFd, &st) == 0 && fchown(iToFd, st.st_uid, st.st_gid) == 0 &&
           fchmod(iToFd, st.st_mode & 07777) == 0 && copyExtendedAttributes(iFromFd, iToFd);
}

int changeOwner(int fd, uid_t iUid, gid_t iGid, char const* sPath) {
    if (fchown(fd, iUid, iGid) == 0)
        return 0;
    int iErr = errno;
    Log("Error: Could not set user or group for %s - %s\n", sPath, strerror(iErr));
    errno = iErr;
    return -1;
}

int changeMode(int fd, mode_t iMode, char const* sPath) {
    if (fchmod(fd, iMode) == 0)
        return 0;
    int iErr = errno;
    Log("Error: Failed to chmod %s to %04o - %s\n", sPath, static_cast<unsigned>(iMode),
        strerror(iErr));
    errno = iErr;
    return -1;
}

mode_t lessCreationMask(mode_t iMode) {
    mode_t const iMask = umask(0);
    (void)umask(iMask);
    return iMode & ~iMask;
}

int changeModeAtPath(char const* sPath, mode_t iMode) {
    FdHandle pFd = openPath(sPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!pFd) {
        int iErr = errno;
        Log("Error: Failed to chmod %s to %04o - %s\n", sPath, static_cast<unsigned>(iMode),
            strerror(iErr));
        errno = iErr;
        return -1;
    }
    return changeMode(fdOf(pFd), iMode, sPath);
}

void ReplacementDropper::operator()(Replacement* pReplacement) const {
    if (pReplacement->bNamed)
        (void)unlinkat(pReplacement->iDirFd, pReplacement->sName, 0);
    delete pReplacement;
}

ReplacementHandle startReplacement(int iDirFd) {
    ReplacementHandle pReplacement(new Replacement{iDirFd, FdHandle(), false, ""});
    pReplacement->pFile = adopt(openat(iDirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!pReplacement->pFile) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return ReplacementHandle();
        pReplacement->pFile = createNamedTemporary(iDirFd, pReplacement->sName);
        if (!pReplacement->pFile)
            return ReplacementHandle();
        pReplacement->bNamed = true;
    }
    // Held until the file is placed or dropped: removeLeftoverCopies leaves a held one alone.
    if (flock(fdOf(pReplacement->pFile), LOCK_EX | LOCK_NB) != 0)
        return ReplacementHandle();
    return pReplacement;
}

bool nameReplacement(Replacement* pReplacement) {
    return pReplacement->bNamed || linkTemporary(pReplacement);
}

bool placeReplacement(ReplacementHandle pReplacement, char const* sName, char const* sPath) {
    if (fsync(fdOf(pReplacement->pFile)) != 0)
        return false;
    if (!nameReplacement(pReplacement.get()))
        return false;
    if (renameat(pReplacement->iDirFd, pReplacement->sName, pReplacement->iDirFd, sName) != 0)
        return false;
    pReplacement->bNamed = false; // the name is the target's now
    if (fsync(pReplacement->iDirFd) != 0)
        Log("ERROR: Failed to flush the directory of %s - %s\n", sPath, strerror(errno));
    return true;
}

bool linkReplacementAs(Replacement* pReplacement, char const* sName) {
    int const iDirFd = pReplacement->iDirFd;
    if (pReplacement->bNamed)
        return linkat(iDirFd, pReplacement->sName, iDirFd, sName, 0) == 0;
    int fd = fdOf(pReplacement->pFile);
    if (linkat(fd, "", iDirFd, sName, AT_EMPTY_PATH) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    char sProc[64];
    (void)snprintf(sProc, sizeof sProc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, sProc, iDirFd, sName, AT_SYMLINK_FOLLOW) == 0;
}

void removeLeftoverCopies(int iDirFd) {
    FdHandle pList = openNoFollow(iDirFd, ".", O_RDONLY | O_DIRECTORY);
    DIR* pDir = pList ? fdopendir(fdOf(pList)) : nullptr;
    if (pDir == nullptr)
        return;
    (void)pList.release(); // closed with the listing
    while (struct dirent* pEntry = readdir(pDir)) {
        char const* sName = pEntry->d_name;
        if (strncmp(sName, kLeftoverPrefix, sizeof kLeftoverPrefix - 1) != 0)
            continue;
        // Only a regular file is opened at all (opening a device may act on it); what was opened
        // must still be a regular file of ours.
        struct stat st;
        if (fstatat(iDirFd, sName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        FdHandle pFd = openNoFollow(iDirFd, sName, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!pFd || fstat(fdOf(pFd), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            flock(fdOf(pFd), LOCK_EX | LOCK_NB) != 0)
            continue;
        (void)removeName(iDirFd, sName, st);
    }
    (void)closedir(pDir);
}
