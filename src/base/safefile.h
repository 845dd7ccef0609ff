// Files in directories that others can write (the service account's directories, a caller's
// staging directory, /tmp): each is reached once, without following a link in its last
// component, and checked for what it is before anything is done to it; the work is then done on
// the descriptor, never by a second lookup of the path.
#pragma once

#include <cstddef>
#include <memory>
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

// openat(iDirFd, sName, iFlags | O_NOFOLLOW | O_CLOEXEC, iMode): a link as the last component is
// refused (ELOOP). Empty with errno set on failure.
FdHandle openNoFollow(int iDirFd, char const* sName, int iFlags, mode_t iMode = 0);

// Opens the directory that holds sPath (".", when sPath has no slash) and points *psName at the
// last component of sPath. Empty with errno set on failure; ENOENT for a path that ends in '/'.
FdHandle openParentDirectory(char const* sPath, char const** psName);

// The system's error text for a failed openNoFollow, with the refused link said plainly.
char const* openErrorText(int iErrno);

// True when fd is a regular file with a single name (no hard link elsewhere that someone else
// might have made); otherwise logs "Error: <sPath> is <what it is> - refused" and returns false.
bool isSingleRegularFile(int fd, char const* sPath);
