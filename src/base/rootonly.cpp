#include "base/rootonly.h"

#include "base/log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxLinks = 40; // as the kernel's own walk

// A directory of the walk and its path as walked (links resolved).
struct WalkedDir {
    FdHandle pFd;
    std::string sPath;
};

FdHandle openPath(int fdDir, char const* sName) {
    return openNoFollow(fdDir, sName, O_PATH);
}

// Logs why sPath is not trusted; errno EPERM for the caller.
FdHandle refuse(std::string const& sPath, char const* sWhy) {
    Log("Error: %s is %s - not trusted\n", sPath.c_str(), sWhy);
    errno = EPERM;
    return FdHandle();
}

// Logs a failed open or check (a missing file silently); errno kept.
FdHandle failed(std::string const& sPath) {
    int iErr = errno;
    if (iErr != ENOENT)
        Log("Error: Cannot check %s - %s\n", sPath.c_str(), strerror(iErr));
    errno = iErr;
    return FdHandle();
}

// Why st may be changed by someone other than root, or nullptr; sBuf holds the text.
char const* notRootOnly(struct stat const& st, char* sBuf, std::size_t iSize) {
    if (st.st_uid != 0) {
        (void)snprintf(sBuf, iSize, "%sowned by uid %u, not root",
                       S_ISLNK(st.st_mode) ? "a symbolic link " : "",
                       static_cast<unsigned>(st.st_uid));
        return sBuf;
    }
    if (S_ISLNK(st.st_mode))
        return nullptr; // a link's own mode means nothing
    if ((st.st_mode & S_IWOTH) != 0)
        return "writable by others";
    if ((st.st_mode & S_IWGRP) != 0) {
        (void)snprintf(sBuf, iSize, "writable by its group (gid %u)",
                       static_cast<unsigned>(st.st_gid));
        return sBuf;
    }
    return nullptr;
}

std::string childPath(std::string const& sDir, std::string const& sName) {
    return sDir == "/" ? "/" + sName : sDir + "/" + sName;
}

// Takes the next component off *psRest (slashes before it and after it go too).
std::string nextComponent(std::string* psRest) {
    std::size_t iStart = psRest->find_first_not_of('/');
    if (iStart == std::string::npos) {
        psRest->clear();
        return std::string();
    }
    std::size_t iEnd = psRest->find('/', iStart);
    std::string sName = psRest->substr(iStart, iEnd - iStart);
    std::size_t iNext =
        iEnd == std::string::npos ? std::string::npos : psRest->find_first_not_of('/', iEnd);
    *psRest = iNext == std::string::npos ? std::string() : psRest->substr(iNext);
    return sName;
}

// Why the file st fails the rule for a file of root and root's group, or nullptr.
char const* notRootGroupOnly(struct stat const& st, char* sBuf, std::size_t iSize) {
    if (st.st_uid != 0)
        return notRootOnly(st, sBuf, iSize);
    if (st.st_gid != 0) {
        (void)snprintf(sBuf, iSize, "owned by gid %u, not root's group",
                       static_cast<unsigned>(st.st_gid));
        return sBuf;
    }
    struct stat stOwnerOnly = st;
    stOwnerOnly.st_mode &= ~static_cast<mode_t>(S_IWGRP);
    return notRootOnly(stOwnerOnly, sBuf, iSize);
}

// The final component: opened for reading and checked on the descriptor that is returned.
FdHandle openFinal(WalkedDir const& dir, std::string const& sName, std::string const& sPath,
                   bool bRootGroup) {
    FdHandle pFd = openNoFollow(fdOf(dir.pFd), sName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (!pFd || fstat(fdOf(pFd), &st) != 0)
        return failed(sPath);
    char sBuf[64];
    if (!S_ISREG(st.st_mode))
        return refuse(sPath, "no regular file");
    char const* sWhy =
        bRootGroup ? notRootGroupOnly(st, sBuf, sizeof sBuf) : notRootOnly(st, sBuf, sizeof sBuf);
    if (sWhy != nullptr)
        return refuse(sPath, sWhy);
    return pFd;
}

FdHandle walkRootOnly(char const* sPath, bool bRootGroup) {
    std::vector<WalkedDir> walk;
    walk.push_back({openNoFollow(AT_FDCWD, "/", O_PATH | O_DIRECTORY), "/"});
    struct stat st;
    char sBuf[64];
    if (sPath[0] != '/') {
        errno = EINVAL;
        return failed(sPath);
    }
    if (!walk[0].pFd || fstat(fdOf(walk[0].pFd), &st) != 0)
        return failed("/");
    if (char const* sWhy = notRootOnly(st, sBuf, sizeof sBuf))
        return refuse("/", sWhy);
    std::string sRest = sPath;
    int iLinks = 0;
    for (;;) {
        std::string sName = nextComponent(&sRest);
        if (sName.empty()) { // the path ends in a directory
            errno = EISDIR;
            return failed(walk.back().sPath);
        }
        if (sName == "." || sName == "..") {
            if (sName == ".." && walk.size() > 1)
                walk.pop_back();
            if (sRest.empty()) {
                errno = EISDIR;
                return failed(walk.back().sPath);
            }
            continue;
        }
        WalkedDir const& dir = walk.back();
        std::string const sHere = childPath(dir.sPath, sName);
        FdHandle pFd = openPath(fdOf(dir.pFd), sName.c_str());
        if (!pFd || fstat(fdOf(pFd), &st) != 0)
            return failed(sHere);
        // The file itself is checked on the descriptor that is returned, by its own rule.
        if (sRest.empty() && !S_ISLNK(st.st_mode))
            return openFinal(dir, sName, sHere, bRootGroup);
        if (char const* sWhy = notRootOnly(st, sBuf, sizeof sBuf))
            return refuse(sHere, sWhy);
        if (S_ISLNK(st.st_mode)) {
            char sTarget[PATH_MAX];
            ssize_t iLen = readlinkat(fdOf(pFd), "", sTarget, sizeof sTarget - 1);
            if (++iLinks > kMaxLinks) {
                errno = ELOOP;
                return failed(sHere);
            }
            if (iLen <= 0)
                return failed(sHere);
            sTarget[iLen] = '\0';
            if (sTarget[0] == '/')
                walk.resize(1);
            sRest = sRest.empty() ? std::string(sTarget) : std::string(sTarget) + "/" + sRest;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return failed(sHere);
        }
        walk.push_back({std::move(pFd), sHere});
    }
}

} // namespace

FdHandle openRootOnlyFile(char const* sPath) {
    return walkRootOnly(sPath, false);
}

FdHandle openRootGroupFile(char const* sPath) {
    return walkRootOnly(sPath, true);
}
