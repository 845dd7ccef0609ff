// The file layer: every file root reads or changes is reached through descriptors.
//
// A path is walked from "/" (a relative path: from the working directory) one component at a
// time, each opened without following a link. A symbolic link on the way is followed only when
// it belongs to root and every directory above it belongs to root and no one else can write it:
// then no one but root could have put it there or changed where it leads. Any other link is
// refused with a log line naming the path and the reason. Once a file is open, the work is done
// on its descriptor (or on its directory's descriptor and its name), never by a second lookup of
// the path.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

// A descriptor that closes itself: std::unique_ptr over a descriptor value.
struct FdCloser {
    struct pointer {
        int fd = -1;
        pointer() = default;
        pointer(std::nullptr_t) {}
        explicit pointer(int iFd) : fd(iFd) {}
        explicit operator bool() const { return fd >= 0; }
        friend bool operator==(pointer, pointer) = default;
    };
    void operator()(pointer p) const;
};
using FdHandle = std::unique_ptr<int, FdCloser>;

inline int fdOf(FdHandle const& pFd) {
    return pFd.get().fd;
}

// True when no one but root can change what st describes: root's, and for anything but a
// symbolic link (whose own mode means nothing) not writable by group or others.
bool isRootOnly(struct stat const& st);

// openat(iDirFd, sName, iFlags | O_NOFOLLOW | O_CLOEXEC, iMode): a link as the last component is
// refused (ELOOP). Empty with errno set on failure.
FdHandle openNoFollow(int iDirFd, char const* sName, int iFlags, mode_t iMode = 0);

// Walks to the directory that holds sPath's last component (".", when sPath has no slash) and
// points *psName at that component, which is not looked at. Empty with errno set on failure:
// ELOOP for a refused link (logged), ENOENT for a path that ends in '/'.
FdHandle openParentDirectory(char const* sPath, char const** psName);

// Walks to sPath and opens it with iFlags (O_NOFOLLOW and O_CLOEXEC added); a last component
// that is a link is followed under the same rule as every other. Empty with errno set on failure.
FdHandle openPath(char const* sPath, int iFlags, mode_t iMode = 0);

// The system's error text for a failed open, with the refused link said plainly.
char const* openErrorText(int iErrno);

// True when fd is a regular file with a single name (no hard link elsewhere that someone else
// might have made); otherwise logs "Error: <sPath> is <what it is> - refused" and returns false.
bool isSingleRegularFile(int fd, char const* sPath);

// Opens a file to read it: without waiting (a FIFO opens at once), then kept only when it is a
// regular file with a single name (else refused and logged, errno EINVAL), and switched back to
// blocking reads. sPath names it in log lines. Empty with errno set on failure; a failed open is
// not logged.
FdHandle openForReadingAt(int iDirFd, char const* sName, char const* sPath);
FdHandle openForReading(char const* sPath);

// A stdio stream over the descriptor (fdopen with sMode); nullptr, the descriptor closed, when
// pFd is empty or fdopen fails. The caller closes the stream.
FILE* streamOf(FdHandle pFd, char const* sMode);

// Creates sName in iDirFd with mode iMode (less the creation mask), never through an existing
// name or link. Empty with errno set (EEXIST when the name is taken).
FdHandle createExclusive(int iDirFd, char const* sName, mode_t iMode);

// Removes sName from iDirFd when it still holds the file st describes (same device and inode);
// otherwise leaves it and fails with ESTALE. False with errno set on failure.
bool removeName(int iDirFd, char const* sName, struct stat const& st);

// Gives the file iToFd the owner, mode, POSIX ACLs and extended attributes of iFromFd.
// Attributes that the file system cannot hold are left out. False with errno set on failure.
bool carryOverAttributes(int iFromFd, int iToFd);

// Changes owner or mode of an open file; logs a failure naming sPath. Return 0 or -1 (errno set).
int changeOwner(int fd, uid_t iUid, gid_t iGid, char const* sPath);
int changeMode(int fd, mode_t iMode, char const* sPath);

// iMode less the process's creation mask: the mode open(2) gives a new file, for a file that is
// made under another mode first and given its own once it is whole.
mode_t lessCreationMask(mode_t iMode);

// Walks to sPath (a trusted link followed) and sets its permission bits on the opened file;
// logs "Error: Failed to chmod <sPath> to <mode> - <reason>". Returns 0 or -1.
int changeModeAtPath(char const* sPath, mode_t iMode);

// A whole new content for a file: written to a new temporary file in the target's directory,
// readable only by the utility's user (0600) until it is placed. The temporary file has no
// name where the file system allows (O_TMPFILE); elsewhere it is ".vlxcopy.<6 characters>",
// a name that removeLeftoverCopies recognises. Dropping the handle before placeReplacement
// removes the temporary file.
struct Replacement {
    int iDirFd;               // the target's directory (not owned)
    FdHandle pFile;           // the new content: write it here
    bool bNamed;              // the temporary file has a name in the directory
    char sName[NAME_MAX + 1]; // that name
};
struct ReplacementDropper {
    void operator()(Replacement* pReplacement) const;
};
using ReplacementHandle = std::unique_ptr<Replacement, ReplacementDropper>;

inline constexpr char kLeftoverPrefix[] = ".vlxcopy.";

// Starts a replacement in the directory iDirFd. Empty with errno set on failure.
ReplacementHandle startReplacement(int iDirFd);

// Gives the temporary file its temporary name now, for a tool that reads it by path (the name is
// in pReplacement->sName); nothing when it has one. False with errno set on failure.
bool nameReplacement(Replacement* pReplacement);

// Syncs the new content and renames it over sName in the directory (whatever the name held is
// replaced, never written through), then syncs the directory. Owner, mode and attributes are the
// caller's to set first (carryOverAttributes, changeMode). False with errno set when the new
// content is not in place (the temporary file is then removed); a failed sync of the directory
// after the rename is logged naming sPath and still counts as placed.
bool placeReplacement(ReplacementHandle pReplacement, char const* sName, char const* sPath);

// Gives the finished replacement (synced by the caller) the new name sName in its directory, never
// over an existing name: false with errno EEXIST when sName is taken, the replacement kept for
// another name. Its temporary name, if any, goes when the handle is dropped.
bool linkReplacementAs(Replacement* pReplacement, char const* sName);

// Removes what a stopped replacement left in the directory: files named .vlxcopy.* that are
// regular, the utility user's and held by no running replacement.
void removeLeftoverCopies(int iDirFd);
